/*
 * Pure helpers for the General pane: the shown account name, a vetted service-supplied link, and a
 * sign-out that runs only after confirmation.
 */
#include "presentation/general_preferences.h"

#include <algorithm>

#include "core/logging/log_system.h"
#include "core/logging/tn_logger.h"

namespace tolvane {

std::string accountDisplayName(const AccountSummary& account) {
    // An empty name falls through to the user name; having neither gives an empty string.
    if (account.name && !account.name->empty()) return *account.name;
    return account.username.value_or(std::string{});
}

std::optional<std::string> safeHttpsLink(const std::optional<std::string>& address) {
    constexpr std::string_view scheme = "https://";
    constexpr std::size_t maximumLength = 2048;
    if (!address || address->size() <= scheme.size() || address->size() > maximumLength) return std::nullopt;
    std::string lowered = address->substr(0, scheme.size());
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    if (lowered != scheme) return std::nullopt;
    // Space, control characters and DEL anywhere in the address reject it.
    const bool unsafe = std::any_of(address->begin(), address->end(), [](unsigned char c) {
        return c <= 0x20 || c == 0x7f;
    });
    if (unsafe) return std::nullopt;
    // A host must follow: "https:///x" or "https://@x" are no site.
    const char first = (*address)[scheme.size()];
    if (first == '/' || first == '@' || first == ':' || first == '?' || first == '#') return std::nullopt;
    return address;
}

bool signOutAfterConfirmation(const SignOutSteps& steps) {
    // A missing confirm counts as a refusal, and nothing else runs.
    if (!steps.confirm || !steps.confirm()) return false;
    TNLogger::shared().debug(LogSystem::ui, "Logging out user...");
    if (steps.logout) steps.logout();
    if (steps.closeWindow) steps.closeWindow();
    if (steps.signedOut) steps.signedOut();
    return true;
}

}  // namespace tolvane
