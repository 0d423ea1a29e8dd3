/*
 * Keeps three settable properties and two cached user-agent texts built from them and from the
 * host's hardware kind, model and kernel version. Every setter goes through change(), which stores
 * the value and rebuilds both texts under propertiesMutex before swapping them into the cache
 * under cacheMutex; userAgent() and webViewUserAgent() only copy the cache. Host facts come
 * through hostSource(), which tests can redirect.
 */
#include "core/user_agent.h"

#include <sys/utsname.h>

#include <cctype>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tolvane::TQNetworking {
namespace {

// A property set to nullopt drops out of later texts; extra is stored and returned, but buildWith
// never reads it.
struct Properties {
    std::optional<std::string> productToken;
    std::optional<std::string> uid;
    std::optional<std::string> extra;
};

// Writers hold `propertiesMutex` across store and rebuild, so two writers
// cannot publish their texts in the wrong order; readers only take the
// short `cacheMutex` around the pair of texts.
std::mutex propertiesMutex;
Properties properties;
std::mutex cacheMutex;
// Never destroyed: request threads may still read them while static
// objects are destroyed at exit.
std::string& cachedUserAgent = *new std::string;
std::string& cachedWebViewUserAgent = *new std::string;
std::mutex hostMutex;
std::optional<HostSource> hostOverride;

// Returns a copy, so one build uses one source even if the override changes meanwhile.
HostSource hostSource() {
    std::lock_guard lock(hostMutex);
    return hostOverride.value_or(HostSource{});
}

// Gives nullopt when the file cannot be opened or the read fails, and callers turn that into their
// fallback text.
std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream contents;
    contents << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return contents.str();
}

bool isTrimmed(unsigned char c) { return std::iscntrl(c) || std::isspace(c); }

// Strips control and white-space bytes from both ends only; inner spaces stay.
std::string trimmed(std::string_view text) {
    while (!text.empty() && isTrimmed(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && isTrimmed(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

std::string hardwareModel(const HostSource& source) {
    const auto name = readFile(source.productNameFile);
    if (!name) return "unknown";
    std::string model = trimmed(*name);
    return model.empty() ? "unknown" : model;
}

// Chassis types of the DMI standard that are carried around: laptop,
// notebook, portable, sub-notebook, tablet, convertible, detachable.
std::string hardwareKind(const HostSource& source) {
    static const std::set<int> portable{8, 9, 10, 11, 14, 30, 31, 32};
    const auto text = readFile(source.chassisTypeFile);
    if (!text) return "desktop";
    const std::string value = trimmed(*text);
    // Anything but one to four decimal digits counts as desktop, which also keeps std::stoi within
    // int range; e.g. "10" is in the set and gives laptop, while "3" gives desktop.
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || value.size() > 4) return "desktop";
    return portable.count(std::stoi(value)) ? "laptop" : "desktop";
}

// "6.1.0-18-amd64" -> "6.1.0"; missing parts count as 0.
std::string systemVersion(const HostSource& source) {
    std::string release;
    if (source.kernelRelease) {
        release = source.kernelRelease();
    } else {
        utsname names{};
        // If uname fails, release stays empty and the result is 0.0.0.
        if (::uname(&names) == 0) release = names.release;
    }
    int parts[3] = {0, 0, 0};
    std::size_t position = 0;
    // Reads up to three dot-separated numbers and stops at the first part that is not a dot
    // followed by digits; e.g. "5.15-rc1" gives 5.15.0.
    for (int index = 0; index < 3; ++index) {
        if (index > 0) {
            if (position >= release.size() || release[position] != '.') break;
            ++position;
        }
        std::size_t digits = 0;
        long value = 0;
        // Nine digits per part keep value within int; a tenth digit stays unread, so the next part
        // finds no dot and parsing ends.
        while (position < release.size() && std::isdigit(static_cast<unsigned char>(release[position])) && digits < 9) {
            value = value * 10 + (release[position] - '0');
            ++position;
            ++digits;
        }
        if (digits == 0) break;
        parts[index] = static_cast<int>(value);
    }
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

// Copies all three properties under the lock, so a reader never sees a half-applied change.
Properties snapshot() {
    std::lock_guard lock(propertiesMutex);
    return properties;
}

// Assembles the token first, then kind, model, Linux version, the webview marker and uid in
// parentheses. The filter runs over the whole text, so a disallowed scalar inside the token or uid
// is removed, not refused.
std::string buildWith(const Properties& current, bool webView) {
    const HostSource source = hostSource();
    std::string text = "(";
    text += hardwareKind(source);
    text += "; " + hardwareModel(source);
    text += "; Linux " + systemVersion(source);
    if (webView) text += "; webview";
    if (current.uid) text += "; uid=" + *current.uid;
    text += ")";
    if (current.productToken) text = *current.productToken + " " + text;
    return filterUserAgentCharacters(text, isUserAgentCharacter);
}

// Store, then rebuild both texts from the stored properties; the host's
// description is read anew each time.
template <typename Store>
void change(Store&& store) {
    std::lock_guard lock(propertiesMutex);
    store(properties);
    std::string plain = buildWith(properties, false);
    std::string variant = buildWith(properties, true);
    // Taken only after both builds and always after propertiesMutex, the same order
    // resetUserAgentForTesting uses, so readers wait only for the swap.
    std::lock_guard cache(cacheMutex);
    cachedUserAgent = std::move(plain);
    cachedWebViewUserAgent = std::move(variant);
}

}  // namespace

std::string userAgent() {
    std::lock_guard lock(cacheMutex);
    return cachedUserAgent;
}

std::string webViewUserAgent() {
    std::lock_guard lock(cacheMutex);
    return cachedWebViewUserAgent;
}

std::optional<std::string> productTokenOf(const BundleInfo& bundle) {
    const auto executable = bundle.executableName();
    const auto version = bundle.shortVersion();
    const auto build = bundle.build();
    if (executable.empty() || version.empty() || build.empty()) return std::nullopt;
    return executable + "/" + version + "-" + build;
}

bool installProductToken(const BundleInfo& bundle) {
    auto token = productTokenOf(bundle);
    // A bundle lacking a key leaves any earlier token in place.
    if (!token) return false;
    setProductToken(std::move(token));
    return true;
}

void setProductToken(std::optional<std::string> token) {
    // change() runs the lambda before returning, so capturing the argument by reference is enough.
    change([&](Properties& p) { p.productToken = std::move(token); });
}
void setUserAgentUID(std::optional<std::string> uid) {
    change([&](Properties& p) { p.uid = std::move(uid); });
}
void setUserAgentExtra(std::optional<std::string> extra) {
    change([&](Properties& p) { p.extra = std::move(extra); });
}

std::optional<std::string> productToken() { return snapshot().productToken; }
std::optional<std::string> userAgentUID() { return snapshot().uid; }
std::optional<std::string> userAgentExtra() { return snapshot().extra; }

// Builds from a snapshot without touching the cache, so it gives a text even before any setter
// ran.
std::string makeUserAgent(bool webView) { return buildWith(snapshot(), webView); }

bool isUserAgentCharacter(char32_t scalar) {
    // Tab is a control character, so it is let through before the category check.
    if (scalar == U'\t') return true;
    switch (u_charType(static_cast<UChar32>(scalar))) {
        case U_UPPERCASE_LETTER:
        case U_LOWERCASE_LETTER:
        case U_TITLECASE_LETTER:
        case U_MODIFIER_LETTER:
        case U_OTHER_LETTER:
        case U_NON_SPACING_MARK:
        case U_ENCLOSING_MARK:
        case U_COMBINING_SPACING_MARK:
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER:
        case U_SPACE_SEPARATOR:
        case U_DASH_PUNCTUATION:
        case U_START_PUNCTUATION:
        case U_END_PUNCTUATION:
        case U_CONNECTOR_PUNCTUATION:
        case U_OTHER_PUNCTUATION:
        case U_INITIAL_PUNCTUATION:
        case U_FINAL_PUNCTUATION:
            return true;
        // Rejected: all symbol categories, controls, format characters, line and paragraph
        // separators, surrogates, private use and unassigned scalars.
        default:
            return false;
    }
}

std::string filterUserAgentCharacters(std::string_view text, const CharacterSet& allowed) {
    std::string kept;
    kept.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t offset = 0;
    while (offset < length) {
        const int32_t start = offset;
        UChar32 scalar = 0;
        // U8_NEXT moves offset past one sequence, or past ill-formed bytes with a negative scalar.
        // The range from start to offset is then the exact original encoding, so a two-byte letter
        // is copied as both its bytes.
        U8_NEXT(bytes, offset, length, scalar);
        if (scalar < 0) continue;  // not valid UTF-8: dropped like any other outsider
        if (allowed(static_cast<char32_t>(scalar))) kept.append(text.substr(start, offset - start));
    }
    return kept;
}

void setHostSourceForTesting(std::optional<HostSource> source) {
    std::lock_guard lock(hostMutex);
    hostOverride = std::move(source);
}

void resetUserAgentForTesting() {
    std::lock_guard lock(propertiesMutex);
    // Same lock order as change(); both texts end empty, as before any setter ran.
    properties = Properties{};
    std::lock_guard cache(cacheMutex);
    cachedUserAgent.clear();
    cachedWebViewUserAgent.clear();
}

}  // namespace tolvane::TQNetworking
