/*
 * Checks two paths of revealing a file: fileURLForPath's percent-encoding of paths into file URLs,
 * and the fallback that runs an opener program on the parent folder when the file manager service
 * is turned off. The opener is a small script that records its argument count and first argument,
 * and the folder name carries shell syntax and a quote.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/file_manager_reveal.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

TEST(FileManagerRevealTest, FileURLsEncodeEveryByteOutsideThePlainSet) {
    EXPECT_EQ(fileURLForPath("/home/ann/My Photos/a#1%.jpg"), "file:///home/ann/My%20Photos/a%231%25.jpg");
    // A lone 0xE9 byte becomes %E9: encoding works on bytes, with uppercase hex digits.
    EXPECT_EQ(fileURLForPath("/tmp/caf\xe9"), "file:///tmp/caf%E9");
    // Letters, digits, the marks - _ . ~ and the slashes are left as they are.
    EXPECT_EQ(fileURLForPath("/a/b-c_d.e~f"), "file:///a/b-c_d.e~f");
}

// Without a file manager on the bus, the opener gets the parent folder as
// its one argument, exactly as it is: no shell reads it.
TEST(FileManagerRevealTest, WithoutAFileManagerTheParentFolderIsOpenedWithoutAShell) {
    test::TempDir dir;
    const fs::path record = dir.path() / "opened.txt";
    const fs::path opener = dir.path() / "opener";
    {
        std::ofstream script(opener);
        // Writes "count|first argument" to the record, so any split or rewrite of the folder name
        // would show in the text.
        script << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << record.string() << "'\n";
    }
    ::chmod(opener.c_str(), 0700);
    const fs::path folder = dir.path() / "$(touch pwned) it's";
    fs::create_directories(folder / "Trip");

    RevealOptions options;
    options.useFileManagerService = false;
    options.opener = opener.string();
    EXPECT_EQ(revealInFileManager(folder / "Trip", options), RevealOutcome::openedParentFolder);
    std::stringstream seen;
    seen << std::ifstream(record).rdbuf();
    // "1|" and the folder's full path show one argument, the parent of Trip, passed unchanged.
    EXPECT_EQ(seen.str(), "1|" + folder.string());
    EXPECT_FALSE(fs::exists(dir.path() / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));

    options.opener = (dir.path() / "missing-opener").string();
    EXPECT_EQ(revealInFileManager(folder / "Trip", options), RevealOutcome::failed);
    EXPECT_EQ(revealInFileManager("relative/Trip", options), RevealOutcome::failed);
}

}  // namespace
}  // namespace tolvane
