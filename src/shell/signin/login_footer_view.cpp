/*
 * Builds the e-mail screen's footer: two flat link buttons laid out by makeAdaptiveStack, above a
 * plain-text tagline. The constructor colours the links once and then filters the application
 * object's events. Each application palette change then recolours both links from QApplication's
 * palette.
 */
#include "shell/signin/login_footer_view.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "shell/signin/signin_palette.h"
#include "shell/signin/signin_text.h"

namespace tolvane::shell {
namespace {

QPushButton* linkButton(const char* key, std::function<void()> action, QWidget* parent) {
    auto* button = new QPushButton(localizedText(key), parent);
    button->setAccessibleName(button->text());
    button->setFlat(true);
    // No auto-default, so Return in a surrounding dialog does not press a link.
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    // The connection's context is the parent, so it ends when the parent is destroyed; an empty
    // action is ignored.
    QObject::connect(button, &QPushButton::clicked, parent, [action = std::move(action)] {
        if (action) action();
    });
    return button;
}

}  // namespace

QLayout* makeAdaptiveStack(std::initializer_list<QWidget*> content) {
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    row->setContentsMargins(24, 24, 24, 24);
    // Equal stretches on both sides keep the buttons centred as one group, whatever the width of
    // the row.
    row->addStretch(1);
    for (QWidget* widget : content) row->addWidget(widget, 0, Qt::AlignVCenter);
    row->addStretch(1);
    return row;
}

LoginFooterView::LoginFooterView(bool showSignupButton, std::function<void()> onForgotPassword,
                                 std::function<void()> onStartTrial, QWidget* parent)
    : QWidget(parent) {
    forgot_ = linkButton("Forgot password?", std::move(onForgotPassword), this);
    trial_ = linkButton("Start 14-day free trial", std::move(onStartTrial), this);
    // A hidden trial button takes no room in the row, so the forgot link is centred on its own.
    trial_->setVisible(showSignupButton);

    tagline_ = new QLabel(localizedText(kTaglineKey), this);
    tagline_->setTextFormat(Qt::PlainText);
    tagline_->setAccessibleName(accessibleText(tagline_->text()));
    tagline_->setAlignment(Qt::AlignHCenter);
    tagline_->setForegroundRole(QPalette::PlaceholderText);
    QFont taglineFont = tagline_->font();
    taglineFont.setPixelSize(13);
    tagline_->setFont(taglineFont);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->addLayout(makeAdaptiveStack({forgot_, trial_}));
    column->addWidget(tagline_, 0, Qt::AlignHCenter);
    recolourLinks();
    // The application palette change is delivered to the application object, so the footer
    // installs its filter there.
    QCoreApplication::instance()->installEventFilter(this);
}

// Both links are always recoloured together, so the forgot link's text colour stands for both.
QColor LoginFooterView::currentLinkColor() const { return forgot_->palette().color(QPalette::ButtonText); }

void LoginFooterView::recolourLinks() {
    // The application's palette tells the appearance; the sheet's own is
    // always dark.
    const QColor link = linkColor(QApplication::palette());
    for (QPushButton* button : {forgot_, trial_}) {
        QPalette palette = button->palette();
        palette.setColor(QPalette::ButtonText, link);
        button->setPalette(palette);
    }
}

bool LoginFooterView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange) recolourLinks();
    return QWidget::eventFilter(watched, event);
}

}  // namespace tolvane::shell
