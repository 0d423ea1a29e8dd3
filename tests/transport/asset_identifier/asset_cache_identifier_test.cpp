// Cache keys of asset versions and their text form.

#include <gtest/gtest.h>

#include "transport/asset_identifier/asset_cache_identifier.h"

namespace tolvane {
namespace {

TEST(AssetCacheIdentifier, ReadsTheFirstKeyInAText) {
    struct Case {
        std::string text;
        std::optional<TNAssetCacheIdentifier> expected;
    };
    // Each expected value follows from the parse: in "ABC-VERSION-7" the number 7 maps to no known
    // version, so the key comes back with an empty version, while "ABC-VERSION-" has no digits at
    // all and yields nothing.
    const std::vector<Case> cases{
        {"ABC-L0-001-VERSION-1", TNAssetCacheIdentifier{"ABC-L0-001", TNAssetVersion::original}},
        {"ABC-VERSION-7", TNAssetCacheIdentifier{"ABC", std::nullopt}},
        {"ABC-VERSION-", std::nullopt},
        {"plain-text", std::nullopt},
        {"xx/ABC-VERSION-0", TNAssetCacheIdentifier{"ABC", TNAssetVersion::current}},
        {"A_[Z]^`a-VERSION-0", TNAssetCacheIdentifier{"A_[Z]^`a", TNAssetVersion::current}},
        {"ABC-VERSION-99999", TNAssetCacheIdentifier{"ABC", std::nullopt}},        // does not fit 16 bits
        {"ABC-VERSION-000001", TNAssetCacheIdentifier{"ABC", std::nullopt}},       // six digits: out of range
        {"ABC-VERSION-00001", TNAssetCacheIdentifier{"ABC", TNAssetVersion::original}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TNAssetCacheIdentifier::fromText(c.text), c.expected);
    }
}

// An identifier written and read back must compare equal to what it started as, and equal
// identifiers must hash equal.
TEST(AssetCacheIdentifier, TextFormRoundTripsOnlyWithAVersion) {
    const TNAssetCacheIdentifier withVersion{"ABC-L0-001", TNAssetVersion::original};
    EXPECT_EQ(withVersion.text(), "ABC-L0-001-VERSION-1");
    EXPECT_EQ(TNAssetCacheIdentifier::fromText(withVersion.text()), withVersion);
    const TNAssetCacheIdentifier without{"ABC", std::nullopt};
    // The bare text "ABC" carries no version suffix, so reading it back finds no key: only an
    // identifier with a version survives text() and then fromText().
    EXPECT_EQ(without.text(), "ABC");
    EXPECT_EQ(TNAssetCacheIdentifier::fromText(without.text()), std::nullopt);
    EXPECT_EQ(std::hash<TNAssetCacheIdentifier>{}(withVersion),
              std::hash<TNAssetCacheIdentifier>{}(TNAssetCacheIdentifier{"ABC-L0-001", TNAssetVersion::original}));
}

TEST(AssetVersion, TextAndRawForms) {
    // Text forms match whatever their case, while textForm writes lower case; raw 1 is original,
    // and raw 0 is current, as the first test's "-VERSION-0" cases show.
    EXPECT_EQ(assetVersionFromText("CURRENT"), TNAssetVersion::current);
    EXPECT_EQ(assetVersionFromText("Original"), TNAssetVersion::original);
    EXPECT_EQ(assetVersionFromText("edited"), std::nullopt);
    EXPECT_STREQ(textForm(TNAssetVersion::original), "original");
    EXPECT_EQ(assetVersionFromRaw(1), TNAssetVersion::original);
    EXPECT_EQ(assetVersionFromRaw(2), std::nullopt);
    EXPECT_EQ(assetVersionFromRaw(-1), std::nullopt);
}

}  // namespace
}  // namespace tolvane
