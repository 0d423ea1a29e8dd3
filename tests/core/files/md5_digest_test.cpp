#include "core/files/md5_digest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "core/files/file_content_error.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

void writeFile(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string toHex(const unsigned char* bytes, unsigned int length) {
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        hex += pair;
    }
    return hex;
}

// Reference digest made in one call over the whole input, independent of
// the chunked reading under test.
std::string oneShotMd5(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    return toHex(digest, length);
}

struct Vector {
    std::string name;
    std::string content;
    std::string md5;
};

TEST(Md5HexDigest, MatchesKnownDigestsOfSmallFiles) {
    const std::vector<Vector> vectors = {
        {"empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"alphabet", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"one MiB of zeros", std::string(std::size_t(1) << 20, '\0'), "b6d81b360a5672d80c27430f39153e2c"},
    };
    test::TempDir dir;
    for (const auto& vector : vectors) {
        SCOPED_TRACE(vector.name);
        auto file = dir / "input";
        writeFile(file, vector.content);
        EXPECT_EQ(md5HexDigest(file), vector.md5);
    }
}

TEST(Md5HexDigest, ChunkBoundariesDoNotChangeTheDigest) {
    test::TempDir dir;
    for (std::size_t size : {md5ChunkSize - 1, md5ChunkSize, md5ChunkSize + 1, 3 * md5ChunkSize + 17}) {
        SCOPED_TRACE(size);
        std::string content(size, '\0');
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
        auto file = dir / "input";
        writeFile(file, content);
        EXPECT_EQ(md5HexDigest(file), oneShotMd5(content));
    }
}

// A file of more than 4 GiB (past every 32-bit size) that costs no disk: a
// hole followed by one written byte, so a digest that stops early or wraps
// its count differs from the reference.
TEST(Md5HexDigest, DigestsASparseFileLargerThanFourGiB) {
    test::TempDir dir;
    auto file = dir / "sparse.mov";
    const off_t holeSize = (off_t{4} << 30) + 5;
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, holeSize), 0);
    ASSERT_EQ(::pwrite(fd, "Z", 1, holeSize), 1);
    ::close(fd);

    // The digest of these bytes (4 GiB + 5 zero bytes, then "Z"), as
    // `md5sum` and Python's hashlib give it; computing it here again would
    // double the test's time.
    const std::string expected = "98b44e8fa815bdc649533cbb3ed102a0";
    EXPECT_EQ(md5HexDigest(file), expected);
}

TEST(Md5HexDigest, FailsInsteadOfDigestingWhatIsNotAReadableRegularFile) {
    test::TempDir dir;
    auto folder = dir / "folder";
    std::filesystem::create_directory(folder);
    auto fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // opening it must not wait for a writer

    struct Case {
        std::string name;
        std::filesystem::path path;
        std::error_code expected;
    };
    const std::vector<Case> cases = {
        {"missing file", dir / "missing.jpg", std::make_error_code(std::errc::no_such_file_or_directory)},
        {"folder", folder, make_error_code(FileContentError::notRegularFile)},
        {"FIFO", fifo, make_error_code(FileContentError::notRegularFile)},
        // A regular file to stat, whose read fails with EIO.
        {"unreadable content", "/proc/self/mem", std::make_error_code(std::errc::io_error)},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        try {
            std::string digest = md5HexDigest(each.path);
            ADD_FAILURE() << "made a digest: " << digest;
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), each.expected) << error.what();
        }
    }
}

TEST(Md5HexDigest, AReadErrorInTheMiddleFailsTheDigest) {
    int chunks = 0;
    ChunkReader failingOnThirdChunk = [&](std::uint8_t* buffer, std::size_t capacity) -> std::size_t {
        if (++chunks == 3) throw std::system_error(EIO, std::generic_category(), "read");
        std::fill(buffer, buffer + capacity, std::uint8_t{7});
        return capacity;
    };
    EXPECT_THROW(md5HexDigest(failingOnThirdChunk), std::system_error);
    EXPECT_EQ(chunks, 3);
}

TEST(Md5HexDigest, StreamsEverythingTheReaderYields) {
    std::string content = "The quick brown fox jumps over the lazy dog";
    std::size_t offset = 0;
    ChunkReader fiveAtATime = [&](std::uint8_t* buffer, std::size_t capacity) {
        std::size_t count = std::min<std::size_t>({5, capacity, content.size() - offset});
        std::copy_n(content.data() + offset, count, buffer);
        offset += count;
        return count;
    };
    EXPECT_EQ(md5HexDigest(fiveAtATime), "9e107d9d372bb6826bd81d3542a419d6");
}

}  // namespace
}  // namespace tolvane
