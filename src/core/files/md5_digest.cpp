#include "core/files/md5_digest.h"

#include <fcntl.h>
#include <openssl/evp.h>

#include <stdexcept>
#include <system_error>
#include <memory>

#include "core/files/regular_file_reader.h"

namespace tolvane {

struct Md5Digest::Context {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(context); }
};

Md5Digest::Md5Digest() : context_(std::make_unique<Context>()) {
    if (!context_->context || EVP_DigestInit_ex(context_->context, EVP_md5(), nullptr) != 1) {
        throw std::runtime_error("MD5 is not available");
    }
}

Md5Digest::~Md5Digest() = default;

void Md5Digest::update(const std::uint8_t* bytes, std::size_t count) {
    if (EVP_DigestUpdate(context_->context, bytes, count) != 1) throw std::runtime_error("MD5 update failed");
}

std::string Md5Digest::finalHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_->context, digest, &length) != 1) throw std::runtime_error("MD5 final failed");
    static constexpr char hexDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(hexDigits[digest[i] >> 4]);
        text.push_back(hexDigits[digest[i] & 0x0f]);
    }
    return text;
}

std::string md5HexDigest(const ChunkReader& readChunk) {
    Md5Digest digest;
    // One buffer per thread, kept for its next files and never zero-filled:
    // every byte digested was read into it first. A reader that digests
    // from inside its own read (none does) gets a buffer of its own.
    thread_local std::unique_ptr<std::uint8_t[]> kept;
    std::unique_ptr<std::uint8_t[]> buffer = kept ? std::move(kept) : std::make_unique_for_overwrite<std::uint8_t[]>(md5ChunkSize);
    for (;;) {
        std::size_t count = readChunk(buffer.get(), md5ChunkSize);
        if (count == 0) break;
        digest.update(buffer.get(), count);
    }
    kept = std::move(buffer);
    return digest.finalHex();
}

std::string md5HexDigest(const std::filesystem::path& file) {
    UniqueFd fd = openRegularFileForReading(file);
    return md5HexDigest(fd.get(), file);
}

std::string md5HexDigest(int fd, const std::filesystem::path& file) {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    FileIdentity before = fileIdentityOf(fd);
    std::uint64_t total = 0;
    std::string hex = md5HexDigest([&](std::uint8_t* buffer, std::size_t capacity) {
        std::size_t count = readChunk(fd, buffer, capacity);
        total += count;
        return count;
    });
    // A file written to meanwhile yields a digest of no version of it.
    requireUnchangedSince(fd, before, total, file);
    return hex;
}

}  // namespace tolvane
