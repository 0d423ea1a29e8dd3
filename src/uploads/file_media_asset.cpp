#include "uploads/file_media_asset.h"

#include "core/files/content_signature.h"

#include <system_error>

#include "core/files/md5_digest.h"
#include "core/files/regular_file_reader.h"
#include "core/logging/log_system.h"

namespace tolvane {
namespace {

void combine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// The path's components without empty and "." ones, ".." resolved
// lexically; the root "/" stays the first component of an absolute path.
std::vector<std::string> wholeComponents(const std::filesystem::path& path) {
    std::vector<std::string> components;
    for (const auto& part : path.lexically_normal()) {
        const std::string text = part.string();
        if (text.empty() || text == ".") continue;
        components.push_back(text);
    }
    return components;
}

}  // namespace

std::shared_ptr<FileMediaAsset> FileMediaAsset::fromPathText(std::string url, FileType uploadType,
                                                             std::optional<WallTime> modificationDate) {
    return std::make_shared<FileMediaAsset>(PathTextTag{}, std::move(url), uploadType, modificationDate);
}

const std::filesystem::path& FileMediaAsset::url() const {
    if (!urlBuilt_.load(std::memory_order_acquire)) {
        std::lock_guard lock(urlMutex_);
        if (!urlBuilt_.load(std::memory_order_relaxed)) {
            url_ = std::filesystem::path(urlText_);
            urlBuilt_.store(true, std::memory_order_release);
        }
    }
    return url_;
}

std::optional<std::string> FileMediaAsset::md5Value() const {
    std::lock_guard lock(md5Mutex_);
    return md5_;
}

void FileMediaAsset::setMD5Value(std::optional<std::string> digest) {
    std::lock_guard lock(md5Mutex_);
    md5_ = std::move(digest);
    md5Version_.reset();
}

void FileMediaAsset::setMD5Value(std::string digest, const FileIdentity& version) {
    std::lock_guard lock(md5Mutex_);
    md5_ = std::move(digest);
    md5Version_ = version;
}

std::optional<FileVersionDigest> FileMediaAsset::versionDigest() const {
    std::lock_guard lock(md5Mutex_);
    if (!md5_ || !md5Version_) return std::nullopt;
    return FileVersionDigest{*md5Version_, *md5_};
}

void FileMediaAsset::fetchMD5(const FileMD5Provider::Completion& completion) {
    if (auto known = md5Value()) {
        completion(ProviderResult<std::string>::success(*known));
        return;
    }
    // One open serves the content check and the digest: each file is opened
    // and read once here, however many looks it takes.
    UniqueFd fd;
    try {
        fd = openRegularFileForReading(url());
    } catch (const std::system_error& error) {
        TNLogger::shared().error(LogSystem::fileAccess, "Encountered an error while reading file for MD5: {}",
                                 error.code().message());
        completion(ProviderResult<std::string>::failure(error.code()));
        return;
    }
    std::string digest;
    FileIdentity version;
    try {
        // Nothing is sent as a photo or video that is not one: the digest
        // is the first read of every upload on both roads.
        requireContentOfItsKind(fd.get(), url());
        digest = md5HexDigest(fd.get(), url());
        // The digest fails for a file changed while it was read: the open
        // file's version now is the one digested.
        version = fileIdentityOf(fd.get());
    } catch (const std::system_error& error) {
        TNLogger::shared().error(LogSystem::fileAccess,
                                 "Encountered an error while generating MD5 for file at URL: '{}'.", urlText_);
        completion(ProviderResult<std::string>::failure(error.code()));
        return;
    } catch (const std::exception&) {
        TNLogger::shared().error(LogSystem::fileAccess,
                                 "Encountered an error while generating MD5 for file at URL: '{}'.", urlText_);
        completion(ProviderResult<std::string>::failure(std::make_error_code(std::errc::io_error)));
        return;
    }
    fd = UniqueFd();  // closed before the answer, as the provider released it before
    setMD5Value(digest, version);
    completion(ProviderResult<std::string>::success(digest));
}

std::optional<std::string> FileMediaAsset::relativeDirectoryURL(const std::filesystem::path& watchedFolder) const {
    const auto folder = wholeComponents(watchedFolder);
    const auto file = wholeComponents(url());
    // The file must lie strictly below the folder: every component of the
    // folder's path equal, in order, and at least the file name after them.
    const bool inside = !folder.empty() && file.size() > folder.size() &&
                        std::equal(folder.begin(), folder.end(), file.begin()) && folder.back() != "/";
    if (!inside) {
        TNLogger::shared().debug(DefaultLogs::global, "Asset does NOT reside within the folder!");
        return std::nullopt;
    }
    std::string relative = folder.back() + "/";
    for (std::size_t i = folder.size(); i + 1 < file.size(); ++i) relative += file[i] + "/";
    return relative;
}

std::size_t FileMediaAsset::hashValue() const {
    std::size_t seed = std::hash<std::string>{}(urlText_);
    combine(seed, std::hash<std::string_view>{}(rawValue(uploadType_)));
    if (!modificationDate_) {
        combine(seed, 0);
    } else {
        combine(seed, 1);
        combine(seed, std::hash<long long>{}(modificationDate_->time_since_epoch().count()));
    }
    return seed;
}

}  // namespace tolvane
