/*
 * Turns asset versions and cache identifiers to and from text. Text forms use the enum's raw
 * number: an identifier with the original version writes as "IMG1-VERSION-1", and fromText reads
 * that back as "IMG1" with version original.
 */
#include "transport/asset_identifier/asset_cache_identifier.h"

#include <regex>

#include "core/string_helpers.h"

namespace tolvane {

const char* textForm(TNAssetVersion version) {
    return version == TNAssetVersion::current ? "current" : "original";
}

std::optional<TNAssetVersion> assetVersionFromText(std::string_view text) {
    const std::string lowered = asciiLowercased(text);
    if (lowered == "current") return TNAssetVersion::current;
    if (lowered == "original") return TNAssetVersion::original;
    return std::nullopt;
}

std::optional<TNAssetVersion> assetVersionFromRaw(std::int64_t raw) {
    if (raw == 0) return TNAssetVersion::current;
    if (raw == 1) return TNAssetVersion::original;
    return std::nullopt;
}

std::string TNAssetCacheIdentifier::text() const {
    if (!version) return localIdentifier;
    // The enum value is written as its number, not its name: current gives "-VERSION-0".
    return localIdentifier + "-VERSION-" + std::to_string(static_cast<int>(*version));
}

std::optional<TNAssetCacheIdentifier> TNAssetCacheIdentifier::fromText(std::string_view text) {
    // regex_search, not regex_match, so text around the match is ignored.
    static const std::regex pattern("([A-z0-9-]+)-VERSION-(\\d+)");
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_search(text.begin(), text.end(), match, pattern)) return std::nullopt;
    // The identifier is returned even when the version part gives no version.
    TNAssetCacheIdentifier identifier{match[1].str(), std::nullopt};
    const std::string digits = match[2].str();
    // Read as a signed 16-bit number: longer digit runs do not fit.
    if (digits.size() <= 5) {
        const long value = std::stol(digits);
        // Example: "IMG1-VERSION-40000" has five digits, but 40000 exceeds 32767, so the result is
        // "IMG1" with no version. "IMG1-VERSION-7" fits but is neither 0 nor 1, so it has no
        // version either.
        if (value <= 32767) identifier.version = assetVersionFromRaw(value);
    }
    return identifier;
}

}  // namespace tolvane
