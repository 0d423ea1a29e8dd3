#pragma once
// One entry screen (e-mail, password or one-time code): the logo, a label
// above the field, the submit button and, on the code screen, the contact
// link. It keeps no text of its own: every change of the field's content
// (typed or set by assistive input) goes to the sheet, which decides what
// the button and Return do.

#include <functional>
#include <string>

#include <QWidget>

#include "signin/login_sheet_model.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace tolvane::shell {

class LoginEntryScreen : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void(std::string)> edited;
        std::function<void()> submit;      // the button and Return: the sheet checks canSubmit
        std::function<void()> contactUs;   // only the code screen shows the link
    };

    LoginEntryScreen(LoginScreen screen, Actions actions, QWidget* parent = nullptr);

    // Shows the sheet's text (without disturbing the cursor when equal) and
    // enables the button.
    void apply(const std::string& text, bool canSubmit);
    // Called each time the screen comes on screen.
    void takeFocus();

    QLineEdit* field() const { return field_; }
    QPushButton* submitButton() const { return submit_; }
    QPushButton* contactLink() const { return contact_; }  // null off the code screen
    QLabel* label() const { return label_; }
    QLabel* explanation() const { return explanation_; }  // null where the label says enough

private:
    Actions actions_;
    QLabel* label_ = nullptr;
    QLabel* explanation_ = nullptr;
    QLineEdit* field_ = nullptr;
    QPushButton* submit_ = nullptr;
    QPushButton* contact_ = nullptr;
    bool applying_ = false;
};

}  // namespace tolvane::shell
