#pragma once
// The MD5 digest (RFC 1321) of a file as 32 lowercase hexadecimal
// characters; the duplicate check sends this text to the service.
//
// Files can be videos of several gigabytes: the content is read in chunks of
// md5ChunkSize into one buffer per thread, reused for every chunk and every
// file, so memory does not grow with the file. A chunk fits a core's own
// cache: the digest reads back bytes the read just wrote there (a 1 MiB
// chunk spilled into the shared cache and cost the digest about a tenth
// more time on a busy machine). Any read error fails the
// digest (never the digest of the part read so far), and so does a file that
// changes while it is read.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tolvane {

inline constexpr std::size_t md5ChunkSize = 256 * 1024;

// Throws std::system_error: the errno of open/read, or a FileContentError
// (not a regular file, changed while reading).
std::string md5HexDigest(const std::filesystem::path& file);

// The same on `fd`, a regular file already open for reading from its start
// that `file` names (errors, and the check that the path still names it).
std::string md5HexDigest(int fd, const std::filesystem::path& file);

// Fills `buffer` with up to `capacity` bytes; returns 0 at the end; throws
// on a read error.
using ChunkReader = std::function<std::size_t(std::uint8_t* buffer, std::size_t capacity)>;

// The digest of everything `readChunk` yields; an exception from the reader
// passes through and no digest is made.
std::string md5HexDigest(const ChunkReader& readChunk);

// An MD5 computation fed piece by piece (OpenSSL EVP).
class Md5Digest {
public:
    Md5Digest();
    ~Md5Digest();
    Md5Digest(const Md5Digest&) = delete;
    Md5Digest& operator=(const Md5Digest&) = delete;

    void update(const std::uint8_t* bytes, std::size_t count);
    // Ends the computation: 32 lowercase hexadecimal characters.
    std::string finalHex();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace tolvane
