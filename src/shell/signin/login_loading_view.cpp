/*
 * Shows an indeterminate progress bar, centred between two stretches, with a wrapped plain-text
 * message below it. setMessage sets the text and hides the label when the text is empty.
 */
#include "shell/signin/login_loading_view.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "shell/signin/signin_text.h"

namespace tolvane::shell {

LoginLoadingView::LoginLoadingView(QWidget* parent) : QWidget(parent) {
    auto* busy = new QProgressBar(this);
    busy->setRange(0, 0);  // indeterminate
    busy->setTextVisible(false);
    busy->setMaximumWidth(160);
    busy->setAccessibleName(localizedText("Loading"));

    message_ = new QLabel(this);
    message_->setTextFormat(Qt::PlainText);
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    message_->setForegroundRole(QPalette::PlaceholderText);
    QFont font = message_->font();
    font.setPixelSize(20);
    message_->setFont(font);

    auto* column = new QVBoxLayout(this);
    column->setSpacing(16);
    column->addStretch(1);
    column->addWidget(busy, 0, Qt::AlignHCenter);
    column->addWidget(message_);
    column->addStretch(1);
}

void LoginLoadingView::setMessage(const std::string& message) {
    message_->setText(plainText(message));
    // Once hidden, the empty label and its 16-pixel spacing drop out of the layout, so the busy
    // indicator sits centred on its own.
    message_->setVisible(!message.empty());
}

}  // namespace tolvane::shell
