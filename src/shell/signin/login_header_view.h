#pragma once
// The row above every screen but the loading one: the back chevron with an
// optional title on the left, the close cross on the right.

#include <functional>

#include <QWidget>

#include "signin/login_sheet_model.h"

class QLabel;
class QToolButton;

namespace tolvane::shell {

class CloseButton;

class LoginHeaderView : public QWidget {
public:
    LoginHeaderView(std::function<void()> onBack, std::function<void()> onClose, QWidget* parent = nullptr);

    void apply(const LoginHeader& header);

    QToolButton* backButton() const { return back_; }
    QLabel* backTitle() const { return backTitle_; }
    CloseButton* closeButton() const { return close_; }

private:
    QToolButton* back_;
    QLabel* backTitle_;
    CloseButton* close_;
};

}  // namespace tolvane::shell
