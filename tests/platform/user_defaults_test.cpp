/*
 * Checks a settings suite kept as one JSON file: values set through one UserDefaults are read back
 * by a fresh one opened on the same path, which is how most tests see what reached the disk.
 * Deferred changes go through an injected HandRunExecutor, so the test decides when the writer
 * runs. SettingsLog points the log into a temporary folder so failed reads and writes can be
 * checked by their messages. Damaged, unreadable and linked files show how opening chooses between
 * starting empty, setting the file aside and refusing to write. The atomic file write and base64
 * coding are tested on their own at the end.
 */
#include "platform/user_defaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "platform/app_paths.h"
#include "platform/base64.h"
#include "platform/system_log_file.h"
#include "support/hand_run_executor.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// Reads the file as raw bytes. A file that cannot be opened gives an empty string rather than an
// error, so a comparison against it simply fails.
std::string contentsOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Collects what the settings log, in a folder of the test's own.
class SettingsLog {
public:
    // The log folder is process-wide, so two SettingsLogs alive at once would leave it reset by
    // whichever is destroyed first.
    SettingsLog() { setSystemLogFolderForTesting(dir_.path()); }
    ~SettingsLog() { setSystemLogFolderForTesting(std::nullopt); }
    std::string text() const { return contentsOf(dir_ / "tolvane.log"); }

private:
    // Members are built before the constructor body and destroyed after the destructor body, so
    // the folder exists for as long as the log points into it.
    test::TempDir dir_;
};

// Registered defaults answer reads but are never stored. After reopening, contains is false and
// boolValue falls back to false, while the values that were set outlive the first instance.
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

// Changes made "soon" are read at once but written by the suite's writer,
// never on the caller's thread: a write with its sync to disk held the
// main thread at the press of Upload. Changes made before the writer runs
// go into one write; a change written at once meanwhile is not undone by
// the older queued one; what is queued when the suite goes is written.
TEST(UserDefaults, ChangesMadeSoonAreWrittenBehindTheCaller) {
    test::TempDir dir;
    const auto file = dir / "suite.json";
    // The executor holds the writer's tasks until runAll, so the file can be checked both before
    // and after the write.
    auto writer = std::make_shared<test::HandRunExecutor>();
    {
        UserDefaults defaults(file, writer);
        EXPECT_TRUE(defaults.setSoon("count", 1));
        EXPECT_TRUE(defaults.setSoon("count", 2));
        EXPECT_TRUE(defaults.setSoon("gone", true));
        // A removal queued after a set of the same key must leave "gone" out of the one write.
        EXPECT_TRUE(defaults.removeSoon("gone"));
        EXPECT_EQ(defaults.integer("count"), 2) << "not read at once";
        EXPECT_FALSE(fs::exists(file)) << "written on the caller's thread";
        // runAll returns how many tasks ran, so 1 shows that the four soon-changes were merged.
        EXPECT_EQ(writer->runAll(), 1u) << "one write for the changes made before it";
        // A fresh suite reads only the file, so it sees what was written and nothing held in
        // memory.
        EXPECT_EQ(UserDefaults(file).integer("count"), 2);
        EXPECT_FALSE(UserDefaults(file).contains("gone"));

        EXPECT_TRUE(defaults.setSoon("count", 3));
        // An immediate write stores the whole current state, including the count of 3 that is
        // still queued.
        EXPECT_TRUE(defaults.set("name", "Ada"));  // written at once, with the count
        EXPECT_EQ(UserDefaults(file).integer("count"), 3);
        EXPECT_TRUE(defaults.setSoon("count", 4));
        // The counts 3 and 4 share the one queued task. Running it after the immediate write must
        // not drop "name".
        EXPECT_EQ(writer->runAll(), 1u);
        EXPECT_EQ(UserDefaults(file).integer("count"), 4);
        EXPECT_EQ(UserDefaults(file).string("name"), "Ada");

        // This change is left queued, so the check after the scope shows that destroying the suite
        // writes it.
        EXPECT_TRUE(defaults.setSoon("count", 5));
    }
    EXPECT_EQ(UserDefaults(file).integer("count"), 5) << "the queued write was lost with the suite";
    // The executor outlives the suite, so its leftover task is dropped and never run.
    writer->tasks.clear();  // the suite wrote it as it went

    {
        // With no executor given, the check after this scope shows that destruction still waits
        // for the pending change.
        UserDefaults defaults(file);  // a writer thread of its own
        EXPECT_TRUE(defaults.setSoon("count", 6));
    }
    EXPECT_EQ(UserDefaults(file).integer("count"), 6);
}

TEST(UserDefaults, TypedReadsOfMissingOrOtherTypedValues) {
    test::TempDir dir;
    UserDefaults defaults(dir / "s.json");
    defaults.set("double", 2.75);
    defaults.set("text", "12");
    defaults.set("object", nlohmann::json{{"a", 1}});
    // A fractional number is cut toward zero: 2.75 reads as 2.
    EXPECT_EQ(defaults.integer("double"), 2);
    // Beyond int64 (edited into the file): absent, not a wrapped number.
    for (const nlohmann::json& huge : {nlohmann::json(1e300), nlohmann::json(-1e300), nlohmann::json(9.3e18),
                                       nlohmann::json(18446744073709551615ull)}) {
        defaults.set("huge", huge);
        // 9.3e18 is just above the int64 maximum (about 9.223e18), and 2^64−1 is far above it.
        // Each of these reads as 0.
        EXPECT_EQ(defaults.integer("huge"), 0) << huge.dump();
    }
    defaults.set("huge", -9.2e18);
    // -9.2e18 lies inside the int64 range and is an exact double, so it converts to exactly
    // -9200000000000000000.
    EXPECT_EQ(defaults.integer("huge"), -9200000000000000000LL);
    // A numeric string read as a double is parsed: "12" gives 12.0.
    EXPECT_DOUBLE_EQ(defaults.doubleValue("text"), 12.0);
    EXPECT_EQ(defaults.integer("missing"), 0);
    // A value of the wrong type gives an empty optional, not a text form of it.
    EXPECT_FALSE(defaults.string("object"));
    EXPECT_FALSE(defaults.data("text"));
    defaults.remove("double");
    // A removed key reads as JSON null.
    EXPECT_TRUE(defaults.object("double").is_null());
}

TEST(UserDefaults, DamagedFileIsSetAsideAndTheSuiteStartsEmpty) {
    test::TempDir dir;
    const auto file = dir / "s.json";
    // Truncated JSON that cannot be parsed.
    std::ofstream(file) << "{\"half\": ";
    UserDefaults defaults(file);
    EXPECT_TRUE(defaults.object("half").is_null());
    // The damaged text is kept beside the file under the ".damaged" suffix, and the suite starts
    // empty yet still accepts writes.
    EXPECT_TRUE(std::filesystem::exists(file.string() + ".damaged"));
    EXPECT_TRUE(defaults.set("a", 1));
    EXPECT_EQ(UserDefaults(file).integer("a"), 1);
}

// Ways an existing settings file can fail to be read. None may be taken for
// "no settings yet": the file stays as it is and no write replaces it.
struct Unreadable {
    const char* what;
    // Builds the unreadable state at the given path before the suite opens it.
    std::function<void(const fs::path& file)> make;
    bool needsPermissions;  // root reads whatever the mode says
};

TEST(UserDefaults, AnUnreadableFileSurvivesWriteAttemptsAndTheReasonIsLogged) {
    const Unreadable cases[] = {
        {"no read permission",
         [](const fs::path& file) {
             std::ofstream(file) << R"({"kept": 1})";
             // The file exists but cannot be opened, so it must not be taken for an absent one.
             fs::permissions(file, fs::perms::none);
         },
         true},
        {"a loop of links", [](const fs::path& file) { fs::create_symlink(file.filename(), file); }, false},
        {"a folder in its place",
         [](const fs::path& file) {
             // A write that replaced this folder would destroy "mine".
             fs::create_directory(file);
             std::ofstream(file / "inside.txt") << "mine";
         },
         false},
    };
    for (const auto& unreadable : cases) {
        SCOPED_TRACE(unreadable.what);
        if (unreadable.needsPermissions && ::geteuid() == 0) {
            std::printf("skipping \"%s\": root ignores file permissions\n", unreadable.what);
            continue;
        }
        test::TempDir dir;
        SettingsLog log;
        const auto file = dir / "suite.json";
        unreadable.make(file);
        // symlink_status looks at the link itself, so the loop is compared without being followed.
        const auto before = fs::symlink_status(file);

        UserDefaults defaults(file);
        EXPECT_FALSE(defaults.isWritable());
        EXPECT_FALSE(defaults.set("lost", "value"));
        EXPECT_FALSE(defaults.remove("kept"));
        // The change stays in memory for this run even though it is never saved.
        EXPECT_EQ(defaults.string("lost"), "value");  // this run still sees its change

        EXPECT_EQ(fs::symlink_status(file).type(), before.type());
        EXPECT_EQ(fs::symlink_status(file).permissions(), before.permissions());
        if (fs::is_regular_file(fs::symlink_status(file))) {
            // Only the permission case reaches this, since the other two are a link and a folder.
            // Read access is given back so the kept text can be checked.
            fs::permissions(file, fs::perms::owner_read);
            EXPECT_EQ(contentsOf(file), R"({"kept": 1})");
        }
        if (fs::is_directory(fs::symlink_status(file))) {
            EXPECT_EQ(contentsOf(file / "inside.txt"), "mine");
        }
        // Nothing may be set aside, because nothing was found damaged.
        EXPECT_FALSE(fs::exists(fs::symlink_status(file.string() + ".damaged")));
        // The message names the file, so a user can tell why the settings were not saved.
        EXPECT_NE(log.text().find("suite.json is left as it is"), std::string::npos) << log.text();
    }
}

TEST(UserDefaults, ASymbolicLinkIsWrittenThroughToItsTarget) {
    test::TempDir dir;
    fs::create_directory(dir / "dotfiles");
    std::ofstream(dir / "dotfiles" / "suite.json") << R"({"theme": "dark"})";
    fs::create_directory(dir / "config");
    const auto link = dir / "config" / "suite.json";
    fs::create_symlink("../dotfiles/suite.json", link);  // relative, as users make them

    UserDefaults defaults(link);
    EXPECT_EQ(defaults.string("theme"), "dark");
    // The write must succeed even though the path is a link.
    ASSERT_TRUE(defaults.set("theme", "light"));

    EXPECT_TRUE(fs::is_symlink(link));
    // The link stays a link with its relative text, and the new contents go to the file it points
    // to.
    EXPECT_EQ(fs::read_symlink(link), "../dotfiles/suite.json");
    EXPECT_EQ(nlohmann::json::parse(contentsOf(dir / "dotfiles" / "suite.json"))["theme"], "light");
    EXPECT_EQ(UserDefaults(link).string("theme"), "light");

    // A link to a file not written yet: the first write makes the target.
    fs::create_symlink("../dotfiles/new.json", dir / "config" / "new.json");
    // A dangling link is written through: its target is created.
    ASSERT_TRUE(UserDefaults(dir / "config" / "new.json").set("a", 1));
    EXPECT_TRUE(fs::is_symlink(dir / "config" / "new.json"));
    EXPECT_EQ(UserDefaults(dir / "dotfiles" / "new.json").integer("a"), 1);
}

TEST(UserDefaults, EachDamagedFileIsKeptUnderANameOfItsOwn) {
    test::TempDir dir;
    const auto file = dir / "s.json";
    // A truncated object, valid JSON that is not an object, and a bare word. All three count as
    // damaged.
    const char* damaged[] = {"{\"first\": ", "[\"second\"]", "third"};
    for (const char* text : damaged) {
        std::ofstream(file) << text;
        UserDefaults defaults(file);
        // Once the bad file is set aside, the suite is writable again.
        EXPECT_TRUE(defaults.isWritable());
        EXPECT_TRUE(defaults.set("fresh", true));
    }
    // Earlier copies are never overwritten: the second and third get ".2" and ".3".
    EXPECT_EQ(contentsOf(file.string() + ".damaged"), damaged[0]);
    EXPECT_EQ(contentsOf(file.string() + ".damaged.2"), damaged[1]);
    EXPECT_EQ(contentsOf(file.string() + ".damaged.3"), damaged[2]);
    EXPECT_TRUE(UserDefaults(file).boolValue("fresh"));
}

TEST(UserDefaults, AFailedWriteIsReportedAndLogged) {
    test::TempDir dir;
    SettingsLog log;
    // A missing folder is not unreadable, so the suite opens as writable and will create the
    // folder on first write.
    UserDefaults defaults(dir / "settings" / "s.json");  // nothing there yet: writable
    ASSERT_TRUE(defaults.isWritable());
    // A regular file where the folder must go makes the save fail later.
    std::ofstream(dir / "settings") << "a file where the folder should go";
    EXPECT_FALSE(defaults.set("a", 1));
    EXPECT_NE(log.text().find("Could not save the settings file"), std::string::npos) << log.text();
}

TEST(UserDefaults, FoldersMadeForSettingsArePrivateAndTheFileIsTheOwnersOnly) {
    test::TempDir dir;
    const auto file = dir / "made" / "deeper" / "s.json";
    ASSERT_TRUE(UserDefaults(file).set("a", 1));
    for (const auto& folder : {dir / "made", dir / "made" / "deeper"}) {
        // Masking with perms::all keeps only the permission bits. Each folder made must be 0700.
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
    }
    // The file itself must be 0600.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(UserDefaults, SharedSuiteLivesUnderTheXdgConfigFolder) {
    test::IsolatedHome home;
    auto suite = UserDefaults::forSuite("group.test");
    // Asking twice for the same suite name returns the same shared instance.
    EXPECT_EQ(suite, UserDefaults::forSuite("group.test"));
    suite->set("k", "v");
    // The file is named after the suite, under tolvane inside the isolated config folder.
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
    // Exactly two entries means no temporary file was left behind.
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
    // Longer than one piece of the encoder, every byte value.
    std::vector<std::uint8_t> long_(3 * 256 * 1024 + 5);
    for (std::size_t i = 0; i < long_.size(); ++i) long_[i] = static_cast<std::uint8_t>(i * 31 + (i >> 8));
    const std::string encoded = base64Encode(long_);
    // (786437+2)/3 = 262146 groups of 4 characters, which is 1048584 characters.
    EXPECT_EQ(encoded.size(), (long_.size() + 2) / 3 * 4);
    // 786437 mod 3 = 2, so the last group holds two bytes and takes one '='.
    EXPECT_EQ(encoded.find('='), encoded.size() - 1);  // one padding byte, at the very end only
    EXPECT_EQ(base64Decode(encoded), long_);
    // Three characters is not a whole group.
    EXPECT_FALSE(base64Decode("Zg="));
    // Padding may not appear mid-group.
    EXPECT_FALSE(base64Decode("Z=g="));
    // '*' is outside the alphabet.
    EXPECT_FALSE(base64Decode("Zm9*"));
}

}  // namespace
}  // namespace tolvane
