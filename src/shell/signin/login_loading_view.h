#pragma once
// The sheet while a service call runs: a busy indicator above a message.

#include <string>

#include <QWidget>

class QLabel;

namespace tolvane::shell {

class LoginLoadingView : public QWidget {
public:
    explicit LoginLoadingView(QWidget* parent = nullptr);
    void setMessage(const std::string& message);
    QLabel* messageLabel() const { return message_; }

private:
    QLabel* message_;
};

}  // namespace tolvane::shell
