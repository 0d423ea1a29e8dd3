#pragma once
// The General pane without widgets: the account's name and web site, and
// the sign-out that asks first. The avatar and the switches (start at login:
// LaunchAtLogin; tray item: StatusItemSetting) live with their owners.

#include <functional>
#include <optional>
#include <string>

namespace tolvane {

// What the pane shows of the signed-in user (read from the user row).
struct AccountSummary {
    std::optional<std::string> name;
    std::optional<std::string> username;
    std::optional<std::string> webUri;
    std::optional<std::string> bioImageURL;
};

// The name, else the user name, else empty.
std::string accountDisplayName(const AccountSummary& account);

// The address to open for the account's site or avatar: only an https
// address with a host and no white space or control characters, since it
// comes from the service's reply and goes to the browser or the network.
std::optional<std::string> safeHttpsLink(const std::optional<std::string>& address);

// Sign-out: `confirm` asks ("alert_yes" answers true); only then `logout`,
// `closeWindow` and `signedOut` (analytics) run, in that order. Answers
// whether the user was signed out.
struct SignOutSteps {
    std::function<bool()> confirm;
    std::function<void()> logout;
    std::function<void()> closeWindow;
    std::function<void()> signedOut;
};
bool signOutAfterConfirmation(const SignOutSteps& steps);

}  // namespace tolvane
