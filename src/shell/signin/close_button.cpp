/*
 * A flat tool button of fixed size that shows a cross in the given colour and runs dismissAction
 * when clicked; with an empty action, a click does nothing.
 */
#include "shell/signin/close_button.h"

#include "shell/signin/signin_text.h"

namespace tolvane::shell {

CloseButton::CloseButton(QColor color, std::function<void()> dismissAction, QWidget* parent) : QToolButton(parent) {
    setText(QStringLiteral("\u2715"));
    setAccessibleName(localizedText("Close"));
    setToolTip(accessibleName());
    setAutoRaise(true);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(28, 28);
    // color.name() gives #RRGGBB, so any alpha in the colour is dropped from the tint.
    setStyleSheet(QStringLiteral("QToolButton { color: %1; font-size: 16px; border: none; }").arg(color.name()));
    connect(this, &QToolButton::clicked, this, [action = std::move(dismissAction)] {
        if (action) action();
    });
}

}  // namespace tolvane::shell
