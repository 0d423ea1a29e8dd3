#pragma once
// The key of one version of a photo-library asset in an asset cache, with
// its text form "<local identifier>[-VERSION-<0|1>]". There is no photo
// library on this platform, so nothing makes these keys yet; the type is
// kept so that cache keys written elsewhere read the same way.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

enum class TNAssetVersion : std::int16_t { current = 0, original = 1 };

// "current", "original".
const char* textForm(TNAssetVersion version);
// Lower-cased first: "CURRENT" and "Original" read; anything else does not.
std::optional<TNAssetVersion> assetVersionFromText(std::string_view text);
std::optional<TNAssetVersion> assetVersionFromRaw(std::int64_t raw);

struct TNAssetCacheIdentifier {
    std::string localIdentifier;
    std::optional<TNAssetVersion> version;

    std::string text() const;
    // The first match of "([A-z0-9-]+)-VERSION-(\d+)" anywhere in the text
    // (A-z includes the six characters between Z and a); a version number
    // other than 0 or 1, or one that does not fit 16 bits, gives no version.
    static std::optional<TNAssetCacheIdentifier> fromText(std::string_view text);

    friend bool operator==(const TNAssetCacheIdentifier&, const TNAssetCacheIdentifier&) = default;
};

}  // namespace tolvane

template <>
struct std::hash<tolvane::TNAssetCacheIdentifier> {
    std::size_t operator()(const tolvane::TNAssetCacheIdentifier& identifier) const noexcept {
        return std::hash<std::string>{}(identifier.text());
    }
};
