#pragma once
// The header's close cross: a 20 x 20 button tinted with a colour.

#include <functional>

#include <QColor>
#include <QToolButton>

namespace tolvane::shell {

class CloseButton : public QToolButton {
public:
    CloseButton(QColor color, std::function<void()> dismissAction, QWidget* parent = nullptr);
};

}  // namespace tolvane::shell
