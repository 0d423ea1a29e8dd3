#include "core/files/temporary_file_provider.h"

#include <openssl/rand.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "core/files/private_file_copy.h"
#include "core/logging/tn_logger.h"
#include "platform/app_paths.h"

namespace tolvane {
namespace {

// A random (version 4) UUID in its usual uppercase text form.
std::string newUUIDString() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "RAND_bytes");
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text += fmt::format("{:02X}", bytes[i]);
    }
    return text;
}

// A new folder only this user can enter, under `root`.
std::filesystem::path makePrivateFolder(const std::filesystem::path& root) {
    std::filesystem::create_directories(root);  // throws filesystem_error (a system_error)
    std::string pattern = (root / "upload-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), pattern);
    return pattern;
}

}  // namespace

TemporaryFileProvider::TemporaryFileProvider(std::shared_ptr<FileURLProvider> fileURLProvider, bool moveSource,
                                             std::filesystem::path temporaryRoot)
    : fileURLProvider_(std::move(fileURLProvider)), moveSource_(moveSource), temporaryRoot_(std::move(temporaryRoot)) {}

TemporaryFileProvider::~TemporaryFileProvider() {
    if (temporaryFileURL_) {
        std::error_code error;
        if (!std::filesystem::remove(*temporaryFileURL_, error) || error) {
            if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
            TNLogger::shared().error(DefaultLogs::global, "Failed to remove upload file from disk: {}",
                                     error.message());
        }
    }
    if (temporaryFolder_) {
        std::error_code ignored;  // the folder is ours alone; remove whatever is in it
        std::filesystem::remove_all(*temporaryFolder_, ignored);
    }
}

std::filesystem::path TemporaryFileProvider::defaultTemporaryRoot() { return appCacheDir() / "upload-copies"; }

void TemporaryFileProvider::fileURL(Completion completion) {
    {
        std::lock_guard lock(mutex_);
        if (temporaryFileURL_) {
            auto url = *temporaryFileURL_;
            completion(ProviderResult<std::filesystem::path>::success(url));
            return;
        }
    }
    fileURLProvider_->fileURL([this, completion](ProviderResult<std::filesystem::path> source) {
        if (!source) {
            completion(source);
            return;
        }
        std::filesystem::path copy;
        try {
            copy = makeTemporaryFile(source.value(), moveSource_);
        } catch (const std::system_error& error) {
            TNLogger::shared().error(DefaultLogs::global, "Failed to create temporary file. Error: {}", error.what());
            completion(ProviderResult<std::filesystem::path>::failure(error.code()));
            return;
        }
        completion(ProviderResult<std::filesystem::path>::success(copy));
    });
}

std::filesystem::path TemporaryFileProvider::makeTemporaryFile(const std::filesystem::path& source,
                                                               bool /*moveSource: never applied to the user's file*/) {
    std::filesystem::path folder = makePrivateFolder(temporaryRoot_);
    try {
        std::string name = newUUIDString();
        std::filesystem::path staging = folder / (name + ".partial");
        std::filesystem::path destination = folder / name;
        copyFilePrivately(source, staging);
        std::filesystem::rename(staging, destination);  // only our own copy is ever moved

        std::lock_guard lock(mutex_);
        if (temporaryFolder_) {
            // A concurrent first request won: keep one copy only.
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
            return *temporaryFileURL_;
        }
        temporaryFolder_ = folder;
        temporaryFileURL_ = destination;
        return destination;
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        throw;
    }
}

}  // namespace tolvane
