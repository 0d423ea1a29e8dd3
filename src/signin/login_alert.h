#pragma once
// The sheet's one alert: its title and message are plain English that is
// never translated; only the button's title is looked up ("Okay").

#include <string>

#include "api/signin/login_error.h"

namespace tolvane {

struct LoginAlert {
    std::string title;
    std::string message;

    friend bool operator==(const LoginAlert&, const LoginAlert&) = default;
};

// "Login Error" with the message the error case calls for.
LoginAlert loginAlertFor(LoginError error);
// The same title with a message of the caller's (an account the service
// refuses after the sign-in, for example).
LoginAlert loginAlertWithMessage(std::string message);
// The localised title of the alert's one button.
std::string loginAlertButtonTitle();

}  // namespace tolvane
