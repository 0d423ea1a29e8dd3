#include "platform/user_defaults.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/app_paths.h"
#include "platform/base64.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

TEST(UserDefaults, ValuesSurviveARestartAndRegisteredDefaultsAreNeverWritten) {
    test::TempDir dir;
    const auto file = dir / "suite.json";
    {
        UserDefaults defaults(file);
        defaults.registerDefaults({{"showStatusItem", true}, {"startHour", 9}});
        EXPECT_TRUE(defaults.boolValue("showStatusItem"));
        EXPECT_TRUE(defaults.set("startHour", 22));
        EXPECT_TRUE(defaults.setData("blob", {0, 1, 2, 255}));
        EXPECT_TRUE(defaults.set("name", "Ada"));
    }
    UserDefaults reopened(file);
    EXPECT_EQ(reopened.integer("startHour"), 22);
    EXPECT_EQ(reopened.string("name"), "Ada");
    EXPECT_EQ(reopened.data("blob"), (std::vector<std::uint8_t>{0, 1, 2, 255}));
    EXPECT_FALSE(reopened.contains("showStatusItem"));
    EXPECT_FALSE(reopened.boolValue("showStatusItem"));
}

TEST(UserDefaults, TypedReadsOfMissingOrOtherTypedValues) {
    test::TempDir dir;
    UserDefaults defaults(dir / "s.json");
    defaults.set("double", 2.75);
    defaults.set("text", "12");
    defaults.set("object", nlohmann::json{{"a", 1}});
    EXPECT_EQ(defaults.integer("double"), 2);
    // Beyond int64 (edited into the file): absent, not a wrapped number.
    for (const nlohmann::json& huge : {nlohmann::json(1e300), nlohmann::json(-1e300), nlohmann::json(9.3e18),
                                       nlohmann::json(18446744073709551615ull)}) {
        defaults.set("huge", huge);
        EXPECT_EQ(defaults.integer("huge"), 0) << huge.dump();
    }
    defaults.set("huge", -9.2e18);
    EXPECT_EQ(defaults.integer("huge"), -9200000000000000000LL);
    EXPECT_DOUBLE_EQ(defaults.doubleValue("text"), 12.0);
    EXPECT_EQ(defaults.integer("missing"), 0);
    EXPECT_FALSE(defaults.string("object"));
    EXPECT_FALSE(defaults.data("text"));
    defaults.remove("double");
    EXPECT_TRUE(defaults.object("double").is_null());
}

TEST(UserDefaults, DamagedFileIsSetAsideAndTheSuiteStartsEmpty) {
    test::TempDir dir;
    const auto file = dir / "s.json";
    std::ofstream(file) << "{\"half\": ";
    UserDefaults defaults(file);
    EXPECT_TRUE(defaults.object("half").is_null());
    EXPECT_TRUE(std::filesystem::exists(file.string() + ".damaged"));
    EXPECT_TRUE(defaults.set("a", 1));
    EXPECT_EQ(UserDefaults(file).integer("a"), 1);
}

TEST(UserDefaults, SharedSuiteLivesUnderTheXdgConfigFolder) {
    test::IsolatedHome home;
    auto suite = UserDefaults::forSuite("group.test");
    EXPECT_EQ(suite, UserDefaults::forSuite("group.test"));
    suite->set("k", "v");
    EXPECT_TRUE(std::filesystem::exists(home.path() / "config" / "tolvane" / "group.test.json"));
}

TEST(AtomicWrite, FailureLeavesTheOldFileAndNoTemporaryFile) {
    test::TempDir dir;
    const auto file = dir / "f.txt";
    ASSERT_TRUE(writeFileAtomically(file, "old"));
    std::filesystem::create_directory(dir / "blocked");
    // A folder in the way of the rename makes the write fail.
    EXPECT_FALSE(writeFileAtomically(dir / "blocked", "new"));
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "old");
    int entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 2);  // f.txt and blocked/
}

TEST(Base64, Rfc4648VectorsAndRejections) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64Encode(std::string_view(plain)), encoded);
        auto decoded = base64Decode(encoded);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
    }
    EXPECT_FALSE(base64Decode("Zg="));
    EXPECT_FALSE(base64Decode("Z=g="));
    EXPECT_FALSE(base64Decode("Zm9*"));
}

}  // namespace
}  // namespace tolvane
