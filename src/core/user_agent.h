#pragma once
// The text by which the application names itself to the service: one
// user-agent text for ordinary requests and a variant for embedded web
// views, for example
//   Tolvane/1.2-345 (laptop; ThinkPad X1; Linux 6.1.0)
//   Tolvane/1.2-345 (laptop; ThinkPad X1; Linux 6.1.0; webview)
// Both are rebuilt whenever the product token, the user id or the extra text
// is set, and read from a cache under a short lock. Until one of them is set
// both texts are empty.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bundle_info.h"

namespace tolvane::TQNetworking {

std::string userAgent();
std::string webViewUserAgent();

// The product token of a bundle: "<executable>/<short version>-<build>"
// from its information keys; nothing when one of them is missing or empty.
std::optional<std::string> productTokenOf(const BundleInfo& bundle);
// The start-up step of every program that talks to the service: sets the
// product token from `bundle`, so every request names the program in its
// user agent. False (and nothing set) when the bundle lacks a key.
bool installProductToken(const BundleInfo& bundle);

// Each write stores the value and rebuilds both texts.
void setProductToken(std::optional<std::string> token);
void setUserAgentUID(std::optional<std::string> uid);
// Rebuilds the texts but is not part of them.
void setUserAgentExtra(std::optional<std::string> extra);
std::optional<std::string> productToken();
std::optional<std::string> userAgentUID();
std::optional<std::string> userAgentExtra();

// Builds one text from the current properties and this machine's
// description (read anew at every call).
std::string makeUserAgent(bool webView);

// Which Unicode scalars a user-agent text may hold.
using CharacterSet = std::function<bool(char32_t)>;
// Letters, marks, numbers, horizontal white space (tab and the space
// separators) and punctuation of every Unicode category.
bool isUserAgentCharacter(char32_t scalar);
// Keeps, in order, exactly the scalars of `text` (UTF-8) that belong to the
// set; all others, and bytes that are not valid UTF-8, are dropped.
std::string filterUserAgentCharacters(std::string_view text, const CharacterSet& allowed);

// Where the machine's description comes from: the DMI product name and
// chassis type, and the kernel release (uname). Replaceable by tests.
struct HostSource {
    std::filesystem::path productNameFile = "/sys/class/dmi/id/product_name";
    std::filesystem::path chassisTypeFile = "/sys/class/dmi/id/chassis_type";
    std::function<std::string()> kernelRelease;  // empty: uname's release
};
void setHostSourceForTesting(std::optional<HostSource> source);
// Clears the three properties and both texts, as at launch.
void resetUserAgentForTesting();

}  // namespace tolvane::TQNetworking
