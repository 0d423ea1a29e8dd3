/*
 * Tests the string helpers: sanitizedIdentifier and the path helpers, with their path-string
 * rules. It also covers number parsing under the en_US locale, truncation by user-perceived
 * characters, random alphanumeric strings and byte-count text. Then come lookups in the
 * localization table, splitting on a separator and ASCII-only lowercasing. The localized tests
 * choose the table through TOLVANE_RESOURCES_DIR and TOLVANE_BUNDLE_INFO, set for the scope of
 * each test.
 */
#include "core/string_helpers.h"

#include <fstream>
#include <set>

#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include "support/temp_dir.h"

namespace tolvane {
namespace {

TEST(SanitizedIdentifierTest, ReplacesEveryRunOfOtherCharactersWithOneDash) {
    // Letters, digits and underscore are kept. In "Zoë 😀 café", the ë, spaces and emoji form one
    // run and become a single dash, and the final é becomes another.
    const std::pair<const char*, const char*> cases[] = {
        {"photo(1).jpg", "photo-1-jpg"},
        {"Only_Allowed_123", "Only_Allowed_123"},
        {"/leading and trailing/", "-leading-and-trailing-"},
        {"Zoë 😀 café", "Zo-caf-"},
        {"", ""},
        {"ABC/DEF-12:34", "ABC-DEF-12-34"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(sanitizedIdentifier(text), expected) << text;
}

struct PathCase {
    const char* path;
    const char* last;
    const char* extension;
    const char* withoutLast;
    const char* withoutExtension;
};

TEST(PathHelpersTest, FollowThePathStringRules) {
    // Trailing slashes are ignored except for the root itself. A leading dot alone is no extension
    // (".bashrc"), yet ".scratch.tiff" has "tiff". A dot in a directory name ("/a.b/c") gives no
    // extension, and doubled slashes collapse ("//tmp//x.tar.gz" gives "/tmp" and "/tmp/x.tar").
    const PathCase cases[] = {
        {"/tmp/scratch.tiff", "scratch.tiff", "tiff", "/tmp", "/tmp/scratch"},
        {"/tmp/scratch", "scratch", "", "/tmp", "/tmp/scratch"},
        {"/tmp/", "tmp", "", "/", "/tmp"},
        {"/tmp/lock/", "lock", "", "/tmp", "/tmp/lock"},
        {"scratch///", "scratch", "", "", "scratch"},
        {"/", "/", "", "/", "/"},
        {"", "", "", "", ""},
        {"scratch.tiff", "scratch.tiff", "tiff", "", "scratch"},
        {".scratch.tiff", ".scratch.tiff", "tiff", "", ".scratch"},
        {"/tmp/scratch..tiff", "scratch..tiff", "tiff", "/tmp", "/tmp/scratch."},
        {"/home/user/.bashrc", ".bashrc", "", "/home/user", "/home/user/.bashrc"},
        {"/a.b/c", "c", "", "/a.b", "/a.b/c"},
        {"scratch.bundle/", "scratch.bundle", "bundle", "", "scratch"},
        {"//tmp//x.tar.gz", "x.tar.gz", "gz", "/tmp", "/tmp/x.tar"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lastPathComponent(c.path), c.last) << c.path;
        EXPECT_EQ(pathExtension(c.path), c.extension) << c.path;
        EXPECT_EQ(deletingLastPathComponent(c.path), c.withoutLast) << c.path;
        EXPECT_EQ(deletingPathExtension(c.path), c.withoutExtension) << c.path;
    }
}

TEST(PathHelpersTest, ComponentsKeepLeadingAndTrailingSlashes) {
    using List = std::vector<std::string>;
    EXPECT_EQ(pathComponents("tmp/scratch.tiff"), (List{"tmp", "scratch.tiff"}));
    EXPECT_EQ(pathComponents("/tmp/scratch.tiff"), (List{"/", "tmp", "scratch.tiff"}));
    // A trailing slash adds a final "/" component, while doubled inner slashes add none.
    EXPECT_EQ(pathComponents("/tmp//scratch/"), (List{"/", "tmp", "scratch", "/"}));
    EXPECT_EQ(pathComponents("/"), (List{"/"}));
    EXPECT_EQ(pathComponents(""), List{});
}

TEST(PathHelpersTest, AppendingAComponentPutsExactlyOneSlashBetween) {
    // The component's own leading and trailing slashes are dropped, so "node/abc/" ends without
    // one; an empty component leaves the path unchanged.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"/tmp", "scratch.tiff", "/tmp/scratch.tiff"},
        {"/tmp/", "scratch.tiff", "/tmp/scratch.tiff"},
        {"/tmp", "/scratch.tiff", "/tmp/scratch.tiff"},
        {"/", "scratch.tiff", "/scratch.tiff"},
        {"", "scratch.tiff", "scratch.tiff"},
        {"/api/v2", "node/abc/", "/api/v2/node/abc"},
        {"/tmp", "", "/tmp"},
    };
    for (const auto& [path, component, expected] : cases) {
        EXPECT_EQ(appendingPathComponent(path, component), expected) << path << " + " << component;
    }
}

TEST(PathHelpersTest, AppendingAnExtension) {
    EXPECT_EQ(appendingPathExtension("/tmp/scratch.old", "tiff"), "/tmp/scratch.old.tiff");
    EXPECT_EQ(appendingPathExtension("/tmp/scratch.", "tiff"), "/tmp/scratch..tiff");
    // The trailing slash is dropped first, so "/tmp/" becomes "/tmp.tiff".
    EXPECT_EQ(appendingPathExtension("/tmp/", "tiff"), "/tmp.tiff");
    EXPECT_EQ(appendingPathExtension("scratch", "tiff"), "scratch.tiff");
    // There is no result for an empty path, the root, or an extension holding a slash.
    EXPECT_FALSE(appendingPathExtension("", "tiff"));
    EXPECT_FALSE(appendingPathExtension("/", "tiff"));
    EXPECT_FALSE(appendingPathExtension("/tmp/x", "a/b"));
}

// Pins ICU's default locale to en_US so parsing does not depend on the machine's locale, and
// restores the previous name afterwards.
class NumberTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = uloc_getDefault();
        UErrorCode status = U_ZERO_ERROR;
        uloc_setDefault("en_US", &status);
    }
    void TearDown() override {
        UErrorCode status = U_ZERO_ERROR;
        uloc_setDefault(previous_.c_str(), &status);
    }
    std::string previous_;
};

TEST_F(NumberTextTest, WholeTextMustBeANumber) {
    EXPECT_EQ(doubleValue("3.5"), 3.5);
    EXPECT_EQ(doubleValue("-12"), -12.0);
    // The whole text must parse: trailing letters, an inner space and a grouping comma all fail.
    for (const char* bad : {"", "abc", "12abc", "1 2", "1,000"}) EXPECT_FALSE(doubleValue(bad)) << bad;
}

TEST_F(NumberTextTest, IntegerFormsDropTheFractionAndRefuseWhatDoesNotFit) {
    EXPECT_EQ(int32Value("42"), 42);
    // The fraction is cut toward zero, so -3.7 gives -3.
    EXPECT_EQ(int32Value("-3.7"), -3);
    EXPECT_EQ(int32Value("2147483647"), 2147483647);
    // 2147483648 is one past the 32-bit maximum, though integerValue accepts it.
    EXPECT_FALSE(int32Value("2147483648"));
    EXPECT_EQ(integerValue("2147483648"), 2147483648LL);
    // The exact result shows the value is not rounded through a double, which cannot hold
    // 9007199254740993.
    EXPECT_EQ(integerValue("9007199254740993"), 9007199254740993LL);  // beyond double precision
    // Twenty digits exceed the int64 range of about 9.22e18, so there is no value.
    EXPECT_FALSE(integerValue("99999999999999999999"));
    EXPECT_FALSE(integerValue("x"));
}

TEST(TruncatedTest, CountsUserPerceivedCharacters) {
    EXPECT_EQ(truncated("abcdef", 3, "..."), "abc...");
    EXPECT_EQ(truncated("abc", 3, "..."), "abc");
    EXPECT_EQ(truncated("ab", 3, "..."), "ab");
    // With a limit of zero only the suffix remains, but empty text stays empty with no suffix.
    EXPECT_EQ(truncated("abc", 0, "…"), "…");
    EXPECT_EQ(truncated("", 0, "…"), "");
    // "e" with a combining accent and a flag are one character each.
    EXPECT_EQ(truncated("e\u0301\U0001F1E9\U0001F1EAxyz", 2, "!"), "e\u0301\U0001F1E9\U0001F1EA!");
}

TEST(RandomAlphanumericStringTest, DrawsOnlyFromTheAlphabet) {
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const std::string text = randomAlphanumericString(30);
    ASSERT_EQ(text.size(), 30u);
    EXPECT_EQ(text.find_first_not_of(alphabet), std::string::npos);
    EXPECT_EQ(randomAlphanumericString(0), "");
    // A negative length gives an empty string, the same as zero.
    EXPECT_EQ(randomAlphanumericString(-5), "");
    // Two 30-character draws are all but certain to differ.
    EXPECT_NE(randomAlphanumericString(30), text);
}

TEST(RandomAlphanumericStringTest, EveryCharacterTurnsUp) {
    // 62 * 200 draws: a character missing entirely would point at a broken
    // mapping (chance of a false alarm is far below 1e-80).
    const std::string text = randomAlphanumericString(62 * 200);
    const std::set<char> seen(text.begin(), text.end());
    EXPECT_EQ(seen.size(), 62u);
}

TEST(ByteCountTextTest, DecimalFileUnits) {
    // Units are decimal, in steps of 1000. Below a megabyte, counts round half away from zero to
    // whole KB: 1499 gives 1 KB, 1500 gives 2 KB, -1500 gives -2 KB. 999,999 rounds to 1000 KB and
    // so is shown as 1 MB. Larger units keep up to two decimals with no trailing zeros, as in 1.23
    // GB. Zero is written as "Zero KB", and 1 takes the singular "byte".
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "Zero KB"},          {1, "1 byte"},           {999, "999 bytes"},          {1000, "1 KB"},
        {1499, "1 KB"},          {1500, "2 KB"},          {999'499, "999 KB"},         {999'999, "1 MB"},
        {1'500'000, "1.5 MB"},   {1'000'000, "1 MB"},     {1'234'567'890, "1.23 GB"},  {2'000'000'000'000, "2 TB"},
        {-1500, "-2 KB"},
    };
    for (const auto& [count, text] : cases) EXPECT_EQ(byteCountText(count), text) << count;
}

TEST(ByteCountTextTest, FormattedStyleCanAddTheExactCount) {
    // This style writes "kB" with a lowercase k, unlike byteCountText. The exact count in grouped
    // digits is added only when asked and only when the unit is not already bytes.
    EXPECT_EQ(byteCountFormatted(0, false), "Zero kB");
    EXPECT_EQ(byteCountFormatted(1'500'000, false), "1.5 MB");
    EXPECT_EQ(byteCountFormatted(1'500'000, true), "1.5 MB (1,500,000 bytes)");
    EXPECT_EQ(byteCountFormatted(2000, true), "2 kB (2,000 bytes)");
    EXPECT_EQ(byteCountFormatted(12, true), "12 bytes");
}

TEST(LocalizedTest, LooksUpTheTableThenFallsBackToValueThenKey) {
    test::TempDir dir;
    // The table holds one text value and one number.
    std::ofstream(dir / "Localizable.json") << R"({"greeting": "Hello", "number": 3})";
    test::ScopedEnv resources("TOLVANE_RESOURCES_DIR", dir.path().string());
    EXPECT_EQ(localized("greeting", "shown at the top", "Hi"), "Hello");
    EXPECT_EQ(localized("missing", "", "Fallback"), "Fallback");
    // With no fallback value given, the key itself is returned.
    EXPECT_EQ(localized("missing"), "missing");
    // A value that is not text counts as missing, so the fallback is returned.
    EXPECT_EQ(localized("number", "", "not a text"), "not a text");
}

TEST(LocalizedTest, ACustomInfoJsonElsewhereKeepsTheBundledTable) {
    test::TempDir custom;  // a developer's information file, and nothing else
    std::ofstream(custom / "Info.json") << R"({"CFBundleIdentifier": "com.tolvane.test.custom"})";
    test::ScopedEnv info("TOLVANE_BUNDLE_INFO", (custom / "Info.json").string());
    // With an Info.json in a folder that holds no table and an empty resources variable, "Cancel"
    // still comes from the bundled table.
    test::ScopedEnv resources("TOLVANE_RESOURCES_DIR", "");
    EXPECT_EQ(localized("Cancel", "", "not found"), "Cancel");
}

TEST(LocalizedTest, TheInstalledTableIsFoundBesideInfoJson) {
    // The table installed in the build folder beside resources/Info.json is found through that
    // file's location.
    test::ScopedEnv info("TOLVANE_BUNDLE_INFO", std::string(TOLVANE_BINARY_DIR) + "/resources/Info.json");
    test::ScopedEnv resources("TOLVANE_RESOURCES_DIR", "");
    EXPECT_EQ(localized("Cancel", "", "x"), "Cancel");
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

TEST(SplitText, KeepsEmptyPiecesAndTheWholeTextWithoutSeparator) {
    const std::pair<std::string_view, std::vector<std::string_view>> cases[] = {
        {"a&b", {"a", "b"}}, {"a&&b", {"a", "", "b"}}, {"&", {"", ""}}, {"", {""}}, {"abc", {"abc"}}};
    for (const auto& [text, pieces] : cases) EXPECT_EQ(splitText(text, '&'), pieces) << text;
}

TEST(AsciiLowercased, LowersOnlyAsciiLetters) {
    EXPECT_EQ(asciiLowercased("HTTPS://Ex.COM/JPG"), "https://ex.com/jpg");
    // Multi-byte UTF-8 sequences pass through unchanged.
    EXPECT_EQ(asciiLowercased("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");  // "ÉTÉ": only the T changes
}

}  // namespace
}  // namespace tolvane
