#include "core/files/regular_file_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <system_error>

#include "core/files/file_content_error.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

TEST(RegularFileReader, NoticesAFileThatChangedWhileItWasRead) {
    test::TempDir dir;
    auto file = dir / "clip.mov";
    std::ofstream(file, std::ios::binary) << "first version";
    UniqueFd fd = openRegularFileForReading(file);
    FileIdentity before = fileIdentityOf(fd.get());

    EXPECT_NO_THROW(requireUnchangedSince(fd.get(), before, before.size, file));
    // Fewer bytes than the file holds: the read stopped early.
    EXPECT_THROW(requireUnchangedSince(fd.get(), before, before.size - 1, file), std::system_error);

    // Another program appends while we read.
    int writer = ::open(file.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, " and more", 9), 9);
    ::close(writer);
    try {
        requireUnchangedSince(fd.get(), before, before.size, file);
        ADD_FAILURE() << "a changed file passed";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), make_error_code(FileContentError::changedWhileReading));
    }
}

TEST(RegularFileReader, NoticesAFileReplacedUnderItsNameWhileItWasRead) {
    test::TempDir dir;
    auto file = dir / "clip.mov";
    std::ofstream(file, std::ios::binary) << "first version";
    UniqueFd fd = openRegularFileForReading(file);
    FileIdentity before = fileIdentityOf(fd.get());

    // An editor saves by writing a new file and renaming it over the old one:
    // the open descriptor still reads the old, unchanged version.
    std::ofstream(dir / "clip.mov.tmp", std::ios::binary) << "other version";
    std::filesystem::rename(dir / "clip.mov.tmp", file);
    EXPECT_THROW(requireUnchangedSince(fd.get(), before, before.size, file), std::system_error);
}

}  // namespace
}  // namespace tolvane
