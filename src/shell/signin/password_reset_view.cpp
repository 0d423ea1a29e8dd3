/*
 * Draws the set-password screen from a PasswordResetModel. The constructor builds a title, a
 * rich-text message and a hidden button in a scrolling column, and present() fills them from the
 * model each time it is called. The button's click goes back to the model given by the last
 * present(), and does nothing while that is null.
 */
#include "shell/signin/password_reset_view.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "shell/signin/signin_text.h"
#include "signin/password_reset_model.h"

namespace tolvane::shell {
namespace {

// The message as rich text: every part escaped (the address is the user's),
// the emphasised range in heavy weight, line breaks kept.
QString richMessage(const StyledMessage& message) {
    // Each part is cut from the raw text before it is escaped, so the emphasis offsets stay
    // positions in the model's own text.
    const auto part = [&](std::size_t from, std::size_t length) {
        return QString::fromStdString(message.text.substr(from, length)).toHtmlEscaped().replace('\n', "<br>");
    };
    // With no emphasis, the whole text goes out as one escaped part with no span.
    if (message.emphasisLength == 0) return part(0, std::string::npos);
    // For the text "abcdef" with emphasisStart 2 and emphasisLength 3, the result is "ab", then
    // "cde" inside the span, then "f".
    return part(0, message.emphasisStart) + "<span style=\"font-weight:900\">" +
           part(message.emphasisStart, message.emphasisLength) + "</span>" +
           part(message.emphasisStart + message.emphasisLength, std::string::npos);
}

}  // namespace

PasswordResetView::PasswordResetView(QWidget* parent) : QWidget(parent) {
    title_ = new QLabel(this);
    title_->setTextFormat(Qt::PlainText);
    title_->setWordWrap(true);
    QFont titleFont = title_->font();
    titleFont.setPixelSize(26);
    titleFont.setBold(true);
    title_->setFont(titleFont);

    message_ = new QLabel(this);
    message_->setTextFormat(Qt::RichText);
    message_->setWordWrap(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    button_ = new QPushButton(this);
    // Not auto-default, so inside a dialog it never becomes the button that Return presses.
    button_->setAutoDefault(false);
    QFont buttonFont = button_->font();
    buttonFont.setPixelSize(16);
    button_->setFont(buttonFont);
    // Stays hidden until present() gives it a non-empty title.
    button_->hide();
    connect(button_, &QPushButton::clicked, this, [this] {
        // model_ is read at click time, so the click reaches the model of the latest present().
        if (model_) model_->pressButton();
    });

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(title_);
    column->addSpacing(12);
    column->addWidget(message_);
    column->addSpacing(44);
    column->addWidget(button_, 0, Qt::AlignLeft);
    column->addSpacing(24);
    column->addStretch(1);

    auto* scroll = new QScrollArea(this);
    scroll->setWidget(content);
    // The content follows the viewport's width, and with the horizontal bar off the labels wrap
    // instead of scrolling sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 24, 16, 16);
    outer->addWidget(scroll);

    // All text in white on the sheet's dark background.
    QPalette white = palette();
    white.setColor(QPalette::WindowText, Qt::white);
    white.setColor(QPalette::Text, Qt::white);
    title_->setPalette(white);
    message_->setPalette(white);
}

void PasswordResetView::present(PasswordResetModel* model) {
    model_ = model;
    // A null model leaves the old texts in place, but the button no longer reaches any model.
    if (!model_) return;
    title_->setText(plainText(model_->title()));
    title_->setAccessibleName(title_->text());
    message_->setText(richMessage(model_->message()));
    // The accessible name is the text without the HTML markup.
    message_->setAccessibleName(plainText(model_->message().text));
    const QString buttonTitle = plainText(model_->buttonTitle());
    button_->setText(buttonTitle);
    button_->setAccessibleName(buttonTitle);
    button_->setVisible(!buttonTitle.isEmpty());
}

}  // namespace tolvane::shell
