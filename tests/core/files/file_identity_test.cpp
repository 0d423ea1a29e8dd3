/*
 * Tests that a FileIdentity taken before another program touches a file lets requireUnchangedFile
 * tell whether it is still the same file. A table of changes is applied, each to a fresh file in
 * its own temporary folder, and the check must fail for exactly the changes marked as noticed. The
 * passes helper turns the thrown std::system_error into a boolean and also insists on the
 * changed-file code. Further tests compare the identity read from an open descriptor with the one
 * read by path, through a symlink and for a missing file.
 */
#include "core/files/file_identity.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>

#include "core/files/file_content_error.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// Binary mode writes the bytes unchanged, and the temporary stream is closed at the end of the
// statement, so the file is complete before the caller goes on.
void writeFile(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

bool passes(const FileIdentity& before, const fs::path& file) {
    try {
        requireUnchangedFile(before, file);
        return true;
    } catch (const std::system_error& error) {
        // The "removed" change also ends here, so even a vanished file must be reported with the
        // changed-file code and not with a plain no-such-file error.
        EXPECT_TRUE(isFileChangedError(error.code())) << error.what();
        return false;
    }
}

// Each way another program can touch the file between "before" and "after".
struct Change {
    const char* what;
    std::function<void(const fs::path& file, const fs::path& dir)> apply;
    // True when requireUnchangedFile must reject the file after apply has run.
    bool noticed;
};

TEST(FileIdentity, NoticesEveryWayTheFileCanChangeBetweenBeforeAndAfter) {
    const Change changes[] = {
        {"nothing", [](const fs::path&, const fs::path&) {}, false},
        {"only read", [](const fs::path& file, const fs::path&) { std::ifstream(file).get(); }, false},
        {"appended",
         [](const fs::path& file, const fs::path&) { std::ofstream(file, std::ios::app) << "more"; }, true},
        {"same size, new bytes, old times put back",
         [](const fs::path& file, const fs::path&) {
             // The times are saved before the write so they can be put back afterwards.
             struct stat info {};
             ASSERT_EQ(::stat(file.c_str(), &info), 0);
             int fd = ::open(file.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             // Overwrites the first byte, so the size stays at 13 and only the content changes.
             ASSERT_EQ(::pwrite(fd, "X", 1, 0), 1);
             struct timespec times[2] = {info.st_atim, info.st_mtim};
             ASSERT_EQ(::futimens(fd, times), 0);  // mtime restored: only ctime tells
             ::close(fd);
         },
         true},
        {"permissions changed", [](const fs::path& file, const fs::path&) { fs::permissions(file, fs::perms::owner_read); },
         true},
        {"replaced by a rename, same size",
         [](const fs::path& file, const fs::path& dir) {
             // The replacement holds the same 13 bytes, so only the new inode can give it away.
             writeFile(dir / "new.tmp", "first version");
             fs::rename(dir / "new.tmp", file);
         },
         true},
        {"removed", [](const fs::path& file, const fs::path&) { fs::remove(file); }, true},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        // A new folder for each change keeps a removed file or read-only permissions from reaching
        // the next case.
        test::TempDir dir;
        fs::path file = dir / "clip.mov";
        writeFile(file, "first version");
        FileIdentity before = fileIdentityAt(file);
        change.apply(file, dir.path());
        // For example "appended" has noticed true, so passes must return false.
        EXPECT_EQ(passes(before, file), !change.noticed);
    }
}

TEST(FileIdentity, OpenFileAndPathAgreeAndLinksAreFollowed) {
    test::TempDir dir;
    fs::path file = dir / "photo.jpg";
    writeFile(file, "pixels");
    fs::create_symlink(file, dir / "link.jpg");
    int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    FileIdentity open = fileIdentityOf(fd);
    ::close(fd);

    // The identity read through the descriptor and the one read by path must agree field for
    // field.
    EXPECT_EQ(open, fileIdentityAt(file));
    EXPECT_EQ(open, fileIdentityAt(dir / "link.jpg"));
    // Six is the length of "pixels".
    EXPECT_EQ(open.size, 6u);
    EXPECT_NE(open.inode, 0u);
    EXPECT_TRUE(passes(open, dir / "link.jpg"));

    try {
        // A missing path throws the plain no-such-file error and not the changed-file one.
        fileIdentityAt(dir / "missing.jpg");
        ADD_FAILURE() << "a missing file has an identity";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::make_error_code(std::errc::no_such_file_or_directory));
    }
}

TEST(FileIdentity, OnlyTheChangedErrorCountsAsChanged) {
    EXPECT_TRUE(isFileChangedError(make_error_code(FileContentError::changedWhileReading)));
    EXPECT_FALSE(isFileChangedError(make_error_code(FileContentError::notRegularFile)));
    EXPECT_FALSE(isFileChangedError(std::make_error_code(std::errc::no_such_file_or_directory)));
}

}  // namespace
}  // namespace tolvane
