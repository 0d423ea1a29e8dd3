/*
 * Checks BundleInfo, which is built from a JSON object or loaded from a file path. The build
 * tree's Info.json must name the executable and carry a non-empty version, build and identifier.
 * isInsideEnvironment holds only for the exact string "inside" under RUNTIME_ENVIRONMENT. A file
 * that is missing or fails to parse loads with no keys instead of failing.
 */
#include "platform/bundle_info.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace tolvane {
namespace {

TEST(BundleInfo, TheBuildTreeInfoFileCarriesThisBuildsVersion) {
    auto info = BundleInfo::load(std::string(TOLVANE_BINARY_DIR) + "/resources/Info.json");
    EXPECT_EQ(info.executableName(), "tolvane");
    EXPECT_FALSE(info.shortVersion().empty());
    EXPECT_FALSE(info.build().empty());
    EXPECT_FALSE(info.bundleIdentifier().empty());
    EXPECT_FALSE(info.isInsideEnvironment());
}

TEST(BundleInfo, InsideEnvironmentOnlyForTheExactText) {
    EXPECT_TRUE(BundleInfo(nlohmann::json{{"RUNTIME_ENVIRONMENT", "inside"}}).isInsideEnvironment());
    EXPECT_FALSE(BundleInfo(nlohmann::json{{"RUNTIME_ENVIRONMENT", "Inside"}}).isInsideEnvironment());
    // A non-string value counts as not inside, as does a BundleInfo with no data at all.
    EXPECT_FALSE(BundleInfo(nlohmann::json{{"RUNTIME_ENVIRONMENT", 1}}).isInsideEnvironment());
    EXPECT_FALSE(BundleInfo().isInsideEnvironment());
}

TEST(BundleInfo, UnreadableOrMalformedFileGivesNoKeys) {
    test::TempDir dir;
    // The unclosed array makes this file malformed JSON.
    std::ofstream(dir / "bad.json") << "[1, 2";
    EXPECT_TRUE(BundleInfo::load((dir / "bad.json").string()).keys().empty());
    EXPECT_TRUE(BundleInfo::load((dir / "missing.json").string()).keys().empty());
}

}  // namespace
}  // namespace tolvane
