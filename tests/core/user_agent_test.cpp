/*
 * Tests of how TQNetworking assembles the user-agent texts from a product token, an optional uid
 * and a fake host. The host is described by files in a temporary folder plus a kernel-release
 * function, installed with setHostSourceForTesting. Each test starts and ends from reset state,
 * with the real host source restored. The expected form is "token (kind; model; Linux x.y.z[;
 * webview][; uid…])", where every part passes the character filter, and the filter's own tests
 * close the file.
 */
#include "core/user_agent.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tolvane {
namespace {

namespace ua = TQNetworking;

class UserAgentTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Resetting here and in TearDown keeps a token or uid set by one test out of the next.
        ua::resetUserAgentForTesting();
        // The trailing newlines match how such files are usually written; chassis "10" is expected
        // as laptop, and the release gives "6.1.0".
        describeHost("ThinkPad X1 Carbon\n", "10\n", "6.1.0-18-amd64");
    }
    void TearDown() override {
        ua::resetUserAgentForTesting();
        ua::setHostSourceForTesting(std::nullopt);
    }

    // Writes the DMI files (nothing for std::nullopt: the file is absent).
    void describeHost(std::optional<std::string> product, std::optional<std::string> chassis, std::string release) {
        ua::HostSource source;
        source.productNameFile = dir_ / "product_name";
        source.chassisTypeFile = dir_ / "chassis_type";
        // Both files are removed first so a file left by an earlier call does not stand in for a
        // std::nullopt part.
        std::filesystem::remove(source.productNameFile);
        std::filesystem::remove(source.chassisTypeFile);
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the source is installed.
        if (product) std::ofstream(source.productNameFile) << *product;
        if (chassis) std::ofstream(source.chassisTypeFile) << *chassis;
        // release is captured by copy because the parameter ends when describeHost returns.
        source.kernelRelease = [release] { return release; };
        ua::setHostSourceForTesting(source);
    }

    test::TempDir dir_;
};

// A described host alone is not enough: until a token or other property is set, both texts stay
// empty.
TEST_F(UserAgentTest, TextsAreEmptyUntilAPropertyIsSet) {
    EXPECT_EQ(ua::userAgent(), "");
    EXPECT_EQ(ua::webViewUserAgent(), "");
    EXPECT_FALSE(ua::productToken());
}

TEST_F(UserAgentTest, AssemblesTokenKindModelAndSystem) {
    ua::setProductToken("Lumadesk/1.2-345");
    EXPECT_EQ(ua::userAgent(), "Lumadesk/1.2-345 (laptop; ThinkPad X1 Carbon; Linux 6.1.0)");
    EXPECT_EQ(ua::webViewUserAgent(), "Lumadesk/1.2-345 (laptop; ThinkPad X1 Carbon; Linux 6.1.0; webview)");
}

TEST_F(UserAgentTest, WithoutATokenTheTextStartsAtTheParenthesis) {
    ua::setUserAgentExtra("anything");
    // Setting only the extra makes the texts non-empty, yet "anything" appears in neither, and
    // without a token the text begins at "(".
    EXPECT_EQ(ua::userAgent(), "(laptop; ThinkPad X1 Carbon; Linux 6.1.0)");
    ua::setUserAgentUID("abc");
    // The filter also drops the "=" of the uid part.
    EXPECT_EQ(ua::webViewUserAgent(), "(laptop; ThinkPad X1 Carbon; Linux 6.1.0; webview; uidabc)");
}

TEST_F(UserAgentTest, FilterDropsSymbolsWhereverTheyOccur) {
    // The filter drops the symbols "+" and "=" but keeps "/", "-" and ".": "Tol+vane=/1.0-7"
    // becomes "Tolvane/1.0-7", and uid "u=1" becomes "uidu1".
    ua::setProductToken("Tol+vane=/1.0-7");
    ua::setUserAgentUID("u=1");
    EXPECT_EQ(ua::userAgent(), "Tolvane/1.0-7 (laptop; ThinkPad X1 Carbon; Linux 6.1.0; uidu1)");
}

TEST_F(UserAgentTest, KindFollowsTheChassisType) {
    struct Case {
        std::optional<std::string> chassis;
        const char* kind;
    };
    // Only 8, 9, 10, 14, 31 and 32 count as laptop, and a trailing newline is tolerated. Other
    // numbers, an empty file, non-numeric text and a missing file all fall back to desktop.
    const Case cases[] = {{"8", "laptop"},  {"9", "laptop"},    {"10", "laptop"},    {"14", "laptop"},
                          {"31", "laptop"}, {"32\n", "laptop"}, {"3", "desktop"},    {"13", "desktop"},
                          {"", "desktop"},  {"x", "desktop"},   {std::nullopt, "desktop"}};
    for (const auto& c : cases) {
        describeHost("Box", c.chassis, "6.1.0");
        // makeUserAgent(false) yields the text without "; webview". No token is set, so only the
        // parenthesis part is compared.
        EXPECT_EQ(ua::makeUserAgent(false), std::string("(") + c.kind + "; Box; Linux 6.1.0)")
            << c.chassis.value_or("<absent>");
    }
}

TEST_F(UserAgentTest, MissingModelIsUnknownAndControlCharactersAreTrimmed) {
    describeHost(std::nullopt, std::nullopt, "6.1.0");
    EXPECT_EQ(ua::makeUserAgent(false), "(desktop; unknown; Linux 6.1.0)");
    // The length 17 and the separate '\0' put a NUL byte inside the string, which a plain literal
    // would end at. The model keeps "OptiPlex 7090" once the control bytes and outer spaces are
    // trimmed.
    describeHost(std::string("\x01 OptiPlex 7090 \n", 17) + std::string(1, '\0'), "3", "6.1.0");
    EXPECT_EQ(ua::makeUserAgent(false), "(desktop; OptiPlex 7090; Linux 6.1.0)");
    // Text that trims to nothing counts as missing, so the model becomes "unknown".
    describeHost("  \n", "3", "6.1.0");
    EXPECT_EQ(ua::makeUserAgent(false), "(desktop; unknown; Linux 6.1.0)");
}

TEST_F(UserAgentTest, SystemVersionIsTheNumericPartOfTheKernelRelease) {
    const std::pair<const char*, const char*> cases[] = {
        {"6.1.0-18-amd64", "6.1.0"}, {"5.15.153.1-microsoft-standard-WSL2", "5.15.153"},
        {"6.8", "6.8.0"},           {"6.10.3+rpt", "6.10.3"},
        {"", "0.0.0"},              {"weird", "0.0.0"}};
    for (const auto& [release, version] : cases) {
        describeHost("Box", "3", release);
        EXPECT_EQ(ua::makeUserAgent(false), std::string("(desktop; Box; Linux ") + version + ")") << release;
    }
}

TEST_F(UserAgentTest, SettingTheSameTokenAgainGivesTheSameTexts) {
    ua::setProductToken("App/1");
    const std::string first = ua::userAgent();
    ua::setProductToken("App/1");
    EXPECT_EQ(ua::userAgent(), first);
    // std::nullopt removes the token, so the text goes back to starting at "(".
    ua::setProductToken(std::nullopt);
    EXPECT_EQ(ua::userAgent(), "(laptop; ThinkPad X1 Carbon; Linux 6.1.0)");
}

TEST(UserAgentFilterTest, KeepsLettersMarksNumbersSpacesAndPunctuation) {
    const auto keep = ua::isUserAgentCharacter;
    EXPECT_EQ(ua::filterUserAgentCharacters("a/b-c.d,e;f(g)h_i!?'\"", keep), "a/b-c.d,e;f(g)h_i!?'\"");
    // Digits and spaces stay while "+ = < > $ ^ | ~ `" go, turning "1+1=2 <3> $5 ^|~`" into "112 3
    // 5 ".
    EXPECT_EQ(ua::filterUserAgentCharacters("1+1=2 <3> $5 ^|~`", keep), "112 3 5 ");
    // A tab is kept but a newline is dropped.
    EXPECT_EQ(ua::filterUserAgentCharacters("tab\there\nnewline", keep), "tab\therenewline");
    // Accented letters, a combining mark, a non-ASCII digit and a no-break
    // space stay; an emoji (a symbol) goes.
    EXPECT_EQ(ua::filterUserAgentCharacters("Zoë e\u0301 \u0663\u00a0x\U0001F600", keep), "Zoë e\u0301 \u0663\u00a0x");
    // Bytes that are not valid UTF-8 are removed rather than making the call fail.
    EXPECT_EQ(ua::filterUserAgentCharacters("ok\xff\xfeok", keep), "okok");  // not UTF-8
}

TEST(UserAgentFilterTest, UsesTheGivenSet) {
    // The set is tested on decoded code points, so "ö" arrives as one char32_t and is rejected.
    const ua::CharacterSet digitsOnly = [](char32_t c) { return c >= U'0' && c <= U'9'; };
    EXPECT_EQ(ua::filterUserAgentCharacters("a1b2ö3", digitsOnly), "123");
}

}  // namespace
}  // namespace tolvane
