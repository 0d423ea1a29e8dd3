// The socket's folder: made 0700 when missing; a link, another user's
// folder or one others may write into is refused and left as it is.

#include "platform/private_folder.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tolvane {
namespace {

TEST(PrivateFolder, AMissingFolderIsMadeForTheUserAlone) {
    test::TempDir dir;
    const auto folder = dir / "run" / "tolvane";
    EXPECT_EQ(preparePrivateFolder(folder), "");
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(preparePrivateFolder(folder), "") << "the same folder again";
}

TEST(PrivateFolder, LinksFilesAndFoldersOthersMayWriteAreRefused) {
    test::TempDir dir;
    std::filesystem::create_directory(dir / "real");
    ::chmod((dir / "real").c_str(), 0700);
    std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    std::filesystem::create_directory(dir / "open");
    ::chmod((dir / "open").c_str(), 0777);
    std::filesystem::create_directory(dir / "group");
    ::chmod((dir / "group").c_str(), 0770);
    { std::ofstream(dir / "file") << "x"; }
    for (const auto& [name, why] : std::vector<std::pair<std::string, std::string>>{
             {"link", "is a link"}, {"open", "may be written by other users"},
             {"group", "may be written by other users"}, {"file", "is not a folder"}}) {
        const auto refusal = preparePrivateFolder(dir / name);
        EXPECT_NE(refusal.find(why), std::string::npos) << name << ": " << refusal;
    }
    struct stat info {};
    ASSERT_EQ(::lstat((dir / "open").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0777u) << "a refused folder is left as it is";
}

// Another local user makes the folder first, in a shared temporary folder.
// That needs a second user: run as root, a child gives up root for nobody.
TEST(PrivateFolder, AFolderAnotherUserMadeFirstIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user (nobody)";
    test::TempDir dir;
    ::chmod(dir.path().c_str(), 0711);  // nobody must reach the shared folder inside
    for (auto folder = dir.path().parent_path(); folder != folder.root_path(); folder = folder.parent_path()) {
        struct stat info {};
        if (::stat(folder.c_str(), &info) == 0 && (info.st_mode & S_IXOTH) == 0) {
            GTEST_SKIP() << folder << " is closed to other users, so the second user cannot reach the test's folder";
        }
    }
    const auto shared = dir / "tmp";
    std::filesystem::create_directory(shared);
    ::chmod(shared.c_str(), 01777);
    const auto folder = shared / "tolvane-0";
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        // Closed to others, as a careful attacker would make it.
        ::_exit(::mkdir(folder.c_str(), 0700) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "nobody could not make the folder";
    const auto refusal = preparePrivateFolder(folder);
    EXPECT_NE(refusal.find("belongs to another user (uid 65534)"), std::string::npos) << refusal;
}

}  // namespace
}  // namespace tolvane
