/*
 * Maps each sign-in error to the sheet's one alert. Four cases get their own sentence, every other
 * case shares one general apology, and every alert carries the same untranslated title. Only the
 * button's title goes through localized.
 */
#include "signin/login_alert.h"

#include "core/string_helpers.h"

namespace tolvane {
namespace {

const char* messageFor(LoginError error) {
    switch (error) {
        case LoginError::invalidEmailFormat:
            return "We couldn\u2019t recognize that as an email address. Please use your email address to continue.";
        case LoginError::loginFailed:
            return "Please check your email address and password and try again.";
        case LoginError::invalidMFACode:
            return "You sure about that code? It didn't go through. Please try again.";
        case LoginError::emailNotFound:
            return "The provided email could not be found. Please use your email address to continue.";
        case LoginError::noRequestToken:
        case LoginError::noVerifier:
        case LoginError::noAccessToken:
        case LoginError::requiresMFACode:
        case LoginError::invalidJSON:
        case LoginError::unknownError:
            // The cases listed here have no sentence of their own, requiresMFACode among them.
            // They leave the switch and take the general message below, as does a value outside
            // the enum.
            break;
    }
    return "We\u2019re sorry, there was an error. Please try again.";
}

}  // namespace

LoginAlert loginAlertFor(LoginError error) { return loginAlertWithMessage(messageFor(error)); }

LoginAlert loginAlertWithMessage(std::string message) { return LoginAlert{"Login Error", std::move(message)}; }

std::string loginAlertButtonTitle() { return localized("Okay"); }

}  // namespace tolvane
