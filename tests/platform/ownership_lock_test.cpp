// The store's ownership lock: one holder at a time, who holds it is told,
// the lock goes with its holder, and the lock file is private and never a
// link someone planted.

#include "platform/ownership_lock.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "support/foreign_lock_holder.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

TEST(OwnershipLock, OneHolderAtATimeAndTheOtherIsToldWhoHoldsIt) {
    test::TempDir dir;
    const auto file = OwnershipLock::lockFileFor(dir / "T.sqlite");
    EXPECT_EQ(file, dir / "T.sqlite.lock");
    auto first = OwnershipLock::acquire(file, "tolvane-upload");
    ASSERT_TRUE(first.lock) << first.error.message();
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Another process (flock is per open file, so the same process would
    // do, but a child is what a second start is).
    const pid_t child = ::fork();
    if (child == 0) {
        auto second = OwnershipLock::acquire(file, "tolvane");
        const bool told = !second.lock && !second.error &&
                          second.holder == "process " + std::to_string(::getppid()) + " (tolvane-upload)";
        ::_exit(told ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the second start was not told who holds the store";

    first.lock.reset();
    auto after = OwnershipLock::acquire(file, "tolvane");
    EXPECT_TRUE(after.lock) << "the lock goes with its holder";
}

TEST(OwnershipLock, AHolderTextThatIsNotOursIsNotRepeated) {
    test::TempDir dir;
    const auto file = dir / "T.sqlite.lock";
    auto held = OwnershipLock::acquire(file, "tolvane");
    ASSERT_TRUE(held.lock);
    const std::string self = std::to_string(::getpid());  // the holder
    for (const auto& [text, expected] : std::vector<std::pair<std::string, std::string>>{
             {self + " tolvane\n", "process " + self + " (tolvane)"},
             {self + " \x1b[2Jrm -rf\n", "process " + self},
             {"x" + self + " tolvane\n", "another program"},
             {self + "tolvane", "another program"},
             {"", "another program"},
         }) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        const auto other = OwnershipLock::acquire(file, "tolvane");
        EXPECT_FALSE(other.lock);
        EXPECT_EQ(other.holder, expected) << text;
    }
}

// A program that is not ours may take the lock and write nothing, so the
// lock file still holds the words of an earlier holder that has ended (or
// of any process at all): only a process that holds the lock now is named.
TEST(OwnershipLock, OnlyAProcessThatHoldsTheLockNowIsNamed) {
    test::TempDir dir;
    const auto file = dir / "T.sqlite.lock";
    test::ForeignLockHolder holder(file);
    ASSERT_TRUE(holder.holding());
    const std::string ended = std::to_string(test::endedProcessId());
    const std::string alive = std::to_string(::getpid());  // running, but without the lock
    const std::string holding = std::to_string(holder.pid());
    struct Case {
        std::string text;
        std::string says;
        long pid;
        std::string program;
    };
    for (const auto& c : std::vector<Case>{
             {ended + " tolvane-upload\n", "another program", 0, ""},
             {ended + " tolvane\n", "another program", 0, ""},
             {alive + " tolvane-upload\n", "another program", 0, ""},
             {"1 tolvane\n", "another program", 0, ""},
             {holding + " tolvane-upload\n", "process " + holding + " (tolvane-upload)", holder.pid(), "tolvane-upload"},
         }) {
        SCOPED_TRACE(c.text);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
        const auto other = OwnershipLock::acquire(file, "tolvane");
        EXPECT_FALSE(other.lock);
        EXPECT_FALSE(other.error);
        EXPECT_EQ(other.holder, c.says);
        EXPECT_EQ(other.holderPid, c.pid);
        EXPECT_EQ(other.holderProgram, c.program);
    }
}

// Entries in place of the lock file that a start must refuse, as someone
// else (or an earlier mistake) may leave them; each is left as it was.
struct UnusableLockFile {
    const char* name;
    // Makes the entry at `lock` in `dir`; false when this machine cannot.
    std::function<bool(const std::filesystem::path& dir, const std::filesystem::path& lock)> make;
    const char* reasonSays;
};

class OwnershipLockRefuses : public ::testing::TestWithParam<UnusableLockFile> {};

TEST_P(OwnershipLockRefuses, AnEntryThatIsNoPrivateFileOfOurs) {
    test::TempDir dir;
    const auto lock = dir / "T.sqlite.lock";
    std::ofstream(dir / "elsewhere") << "keep";
    if (!GetParam().make(dir.path(), lock)) {
        GTEST_SKIP() << "only root can give a file to another user here";
    }
    const auto attempt = OwnershipLock::acquire(lock, "tolvane");
    EXPECT_FALSE(attempt.lock) << GetParam().name << " was taken as the store's lock";
    EXPECT_TRUE(attempt.error);
    EXPECT_TRUE(attempt.holder.empty()) << "nobody holds it: it cannot be used at all";
    EXPECT_NE(attempt.reason.find(GetParam().reasonSays), std::string::npos) << attempt.reason;
    std::ifstream kept(dir / "elsewhere");
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "keep") << "the link's target was written to";
}

INSTANTIATE_TEST_SUITE_P(
    Entries, OwnershipLockRefuses,
    ::testing::Values(
        UnusableLockFile{"a link to a file",
                         [](const std::filesystem::path& dir, const std::filesystem::path& lock) {
                             std::filesystem::create_symlink(dir / "elsewhere", lock);
                             return true;
                         },
                         "is a link"},
        UnusableLockFile{"a dangling link",
                         [](const std::filesystem::path& dir, const std::filesystem::path& lock) {
                             std::filesystem::create_symlink(dir / "nothing-here", lock);
                             return true;
                         },
                         "is a link"},
        UnusableLockFile{"a folder",
                         [](const std::filesystem::path&, const std::filesystem::path& lock) {
                             std::filesystem::create_directory(lock);
                             return true;
                         },
                         "is a folder"},
        UnusableLockFile{"another user's file",
                         [](const std::filesystem::path&, const std::filesystem::path& lock) {
                             std::ofstream(lock) << "";
                             ::chmod(lock.c_str(), 0600);
                             return ::geteuid() == 0 && ::chown(lock.c_str(), 4242, 4242) == 0;
                         },
                         "belongs to another user (uid 4242)"}),
    [](const ::testing::TestParamInfo<UnusableLockFile>& info) {
        std::string name;
        for (const char* c = info.param.name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

}  // namespace
}  // namespace tolvane
