#include "shell/signin/login_entry_screen.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include "shell/signin/signin_palette.h"
#include "shell/signin/signin_text.h"

namespace tolvane::shell {
namespace {

// The logo drawn for the screen's pixel density (stretched to the frame).
QPixmap logoPixmap(int side, qreal ratio) {
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(signinLogoPath());
    QPainter painter(&pixmap);
    renderer.render(&painter);
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

}  // namespace

LoginEntryScreen::LoginEntryScreen(LoginScreen screen, Actions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)) {
    const LoginEntryTexts texts = entryTextsFor(screen).value();

    auto* logo = new QLabel(this);
    logo->setFixedSize(80, 80);
    logo->setPixmap(logoPixmap(80, devicePixelRatioF()));
    logo->setAccessibleName(QStringLiteral("Tolvane"));

    if (texts.explanation) {
        explanation_ = new QLabel(localizedText(texts.explanation), this);
        explanation_->setObjectName(QStringLiteral("entryExplanation"));
        explanation_->setWordWrap(true);
    }

    label_ = new QLabel(localizedText(texts.label), this);
    QFont labelFont = label_->font();
    labelFont.setPixelSize(12);
    labelFont.setWeight(QFont::Medium);
    label_->setFont(labelFont);

    field_ = new QLineEdit(this);
    field_->setAccessibleName(label_->text());
    // A screen reader says what to type, as the sentence over the field does.
    if (explanation_) field_->setAccessibleDescription(explanation_->text());
    label_->setBuddy(field_);
    if (texts.masked) field_->setEchoMode(QLineEdit::Password);
    if (screen == LoginScreen::enterEmail) field_->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    if (screen == LoginScreen::enterPassword) field_->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    if (screen == LoginScreen::enterOTP) field_->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    // The content, however it got there: typed, pasted, or set by assistive
    // input or a password manager (which edit nothing through the keys).
    connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!applying_ && actions_.edited) actions_.edited(text.toStdString());
    });
    connect(field_, &QLineEdit::returnPressed, this, [this] {
        if (actions_.submit) actions_.submit();
    });

    submit_ = new QPushButton(localizedText(texts.submitTitle), this);
    submit_->setAccessibleName(submit_->text());
    // Return is the field's business: a dialog around the sheet must not
    // press a button of its own choosing.
    submit_->setAutoDefault(false);
    submit_->setDefault(false);
    QFont submitFont = submit_->font();
    submitFont.setPixelSize(16);
    submit_->setFont(submitFont);
    submit_->setMinimumHeight(32);
    makeProminent(submit_);
    connect(submit_, &QPushButton::clicked, this, [this] {
        if (actions_.submit) actions_.submit();
    });

    auto* column = new QVBoxLayout(this);
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);
    column->addStretch(1);
    column->addSpacing(screen == LoginScreen::enterEmail ? 36 : 0);
    column->addWidget(logo, 0, Qt::AlignHCenter);
    column->addSpacing(36);

    auto* fieldBox = new QVBoxLayout;
    fieldBox->setSpacing(8);
    fieldBox->setContentsMargins(40, 0, 40, 24);
    if (explanation_) fieldBox->addWidget(explanation_);
    fieldBox->addWidget(label_);
    fieldBox->addWidget(field_);
    column->addLayout(fieldBox);

    auto* submitBox = new QVBoxLayout;
    submitBox->setContentsMargins(40, 0, 40, 24);
    submitBox->addWidget(submit_);
    column->addLayout(submitBox);

    if (screen == LoginScreen::enterOTP) {
        contact_ = new QPushButton(localizedText("Having trouble with your one-time code? Contact us."), this);
        contact_->setAccessibleName(contact_->text());
        contact_->setFlat(true);
        contact_->setAutoDefault(false);
        contact_->setCursor(Qt::PointingHandCursor);
        QFont linkFont = contact_->font();
        linkFont.setPixelSize(12);
        contact_->setFont(linkFont);
        // A link on the dark sheet: the link colour, never the default dark
        // button text.
        QPalette linkPalette = contact_->palette();
        linkPalette.setColor(QPalette::ButtonText, linkColor(QApplication::palette()));
        contact_->setPalette(linkPalette);
        connect(contact_, &QPushButton::clicked, this, [this] {
            if (actions_.contactUs) actions_.contactUs();
        });
        auto* linkBox = new QVBoxLayout;
        // The whole width: the sentence is wider than the field's column.
        linkBox->setContentsMargins(0, 0, 0, 24);
        linkBox->addWidget(contact_, 0, Qt::AlignHCenter);
        column->addLayout(linkBox);
    }
    column->addStretch(1);

    setMaximumWidth(400);
    setTabOrder(field_, submit_);
    if (contact_) setTabOrder(submit_, contact_);
}

void LoginEntryScreen::apply(const std::string& text, bool canSubmit) {
    const QString shown = QString::fromStdString(text);
    if (field_->text() != shown) {
        // The sheet's own text coming back is no edit of the person's.
        applying_ = true;
        field_->setText(shown);
        applying_ = false;
    }
    submit_->setEnabled(canSubmit);
}

void LoginEntryScreen::takeFocus() { field_->setFocus(Qt::OtherFocusReason); }

}  // namespace tolvane::shell
