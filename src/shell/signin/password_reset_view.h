#pragma once
// The set-password screen: title, message (the address named, "check your
// email to continue" in heavy weight) and the button the poller's state
// calls for. It draws the PasswordResetModel the sheet hands it.

#include <QWidget>

class QLabel;
class QPushButton;

namespace tolvane {
class PasswordResetModel;
}

namespace tolvane::shell {

class PasswordResetView : public QWidget {
public:
    explicit PasswordResetView(QWidget* parent = nullptr);

    // Draws `model` (null: nothing to draw, the screen is not shown).
    void present(PasswordResetModel* model);

    QLabel* title() const { return title_; }
    QLabel* message() const { return message_; }
    QPushButton* button() const { return button_; }

private:
    PasswordResetModel* model_ = nullptr;
    QLabel* title_;
    QLabel* message_;
    QPushButton* button_;
};

}  // namespace tolvane::shell
