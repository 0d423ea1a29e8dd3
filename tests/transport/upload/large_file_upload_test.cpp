// A large file goes through whole: a 200 MB sparse file (no disk space used
// here) arrives at the stand-in with the file's own MD5.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/files/md5_digest.h"
#include "transport/upload/upload_test_support.h"

namespace tolvane {
namespace {

class LargeFileUploadTest : public test::UploadStandinTest {};

TEST_F(LargeFileUploadTest, ATwoHundredMegabyteSparseFileArrivesWithItsMD5) {
    constexpr std::uint64_t kSize = 200ull * 1000 * 1000;
    auto file = files / "sparse.mov";
    {
        int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // A few real bytes at both ends and in the middle, holes between.
        ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
        ASSERT_EQ(::pwrite(fd, "middle", 6, kSize / 2), 6);
        ASSERT_EQ(::pwrite(fd, "tail", 4, kSize - 4), 4);
        ::close(fd);
    }
    area->setKeepsFiles(false);
    auto upload = fileUpload(std::make_shared<test::CountingFileProvider>(file), "sparse.mov");
    runToEnd(upload, std::chrono::seconds(110));
    auto result = upload->result();
    ASSERT_TRUE(result && result->isSuccess()) << (result ? result->error().description() : "no result");
    auto received = area->lastReceived("sparse.mov");
    ASSERT_TRUE(received);
    EXPECT_EQ(received->byteCount, kSize);
    EXPECT_EQ(received->md5, md5HexDigest(file));
}

}  // namespace
}  // namespace tolvane
