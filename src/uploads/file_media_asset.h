#pragma once
// One local file to upload: its location, its media kind and, for files of
// watched folders, its modification date. Its MD5 digest is computed when a
// duplicate check first asks for it and kept, so every holder of the same
// instance (rows being started, operations, sets, tiles) sees it; hold
// assets through FileMediaAssetRef to share them.
//
// Two assets are equal when URL, type and modification date are equal; the
// digest takes no part in equality or hashing.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/model/file_type.h"
#include "core/files/file_identity.h"
#include "core/files/file_providers.h"
#include "platform/clock.h"

namespace tolvane {

class FileMediaAsset final : public FileMD5Provider {
public:
    FileMediaAsset(std::filesystem::path url, FileType uploadType, std::optional<WallTime> modificationDate = {})
        : urlText_(url.native()), uploadType_(uploadType), modificationDate_(modificationDate), url_(std::move(url)) {
        urlBuilt_.store(true, std::memory_order_relaxed);
    }

    // An asset for a path given as text, as a folder scan lists hundreds of
    // thousands: its path object, whose construction splits the text into
    // components, is made only when url() is first asked for.
    static std::shared_ptr<FileMediaAsset> fromPathText(std::string url, FileType uploadType,
                                                        std::optional<WallTime> modificationDate = {});

    const std::filesystem::path& url() const;
    // The path as text, without building the path object.
    const std::string& urlText() const { return urlText_; }
    FileType uploadType() const { return uploadType_; }
    const std::optional<WallTime>& modificationDate() const { return modificationDate_; }

    // The digest once a fetch has succeeded (32 lowercase hex characters).
    std::optional<std::string> md5Value() const;
    void setMD5Value(std::optional<std::string> digest);
    // The same, for a digest of the file in a known version.
    void setMD5Value(std::string digest, const FileIdentity& version);
    // The digest with the version it is of, when that is known.
    std::optional<FileVersionDigest> versionDigest() const;

    // Calls `completion` exactly once, on the calling thread, before it
    // returns: with the kept digest without touching the file, else with the
    // digest of the file read now (kept on success), else with the error of
    // opening or reading it (nothing kept, so a later call reads again).
    void fetchMD5(const FileMD5Provider::Completion& completion);
    void md5(Completion completion) override { fetchMD5(completion); }

    // The asset's directory as seen from the watched folder's parent: the
    // folder's own name, then the sub-folders down to the file, each followed
    // by "/" ("Trip/Sub/" for Trip/Sub/a.jpg; "Trip/" directly inside Trip).
    // Plain path text, not percent-encoded. None (logged) when the file does
    // not lie inside the folder, judged on whole path components, so
    // "/home/a/Trip 2/x.jpg" is not inside "/home/a/Trip".
    std::optional<std::string> relativeDirectoryURL(const std::filesystem::path& watchedFolder) const;

    // Paths compare as text, as they are hashed.
    bool operator==(const FileMediaAsset& other) const {
        return urlText_ == other.urlText_ && uploadType_ == other.uploadType_ &&
               modificationDate_ == other.modificationDate_;
    }
    // Feeds url, the type's raw text, then 0 for no date or 1 and the date.
    std::size_t hashValue() const;

private:
    struct PathTextTag {};

public:
    FileMediaAsset(PathTextTag, std::string url, FileType uploadType, std::optional<WallTime> modificationDate)
        : urlText_(std::move(url)), uploadType_(uploadType), modificationDate_(modificationDate) {}

private:
    const std::string urlText_;
    const FileType uploadType_;
    const std::optional<WallTime> modificationDate_;
    // Built from urlText_ on first use (or given), then never changed.
    mutable std::atomic<bool> urlBuilt_{false};
    mutable std::mutex urlMutex_;
    mutable std::filesystem::path url_;
    mutable std::mutex md5Mutex_;
    std::optional<std::string> md5_;
    std::optional<FileIdentity> md5Version_;
};

using FileMediaAssetRef = std::shared_ptr<FileMediaAsset>;

// Hashing and equality of shared assets by value, for sets and maps.
struct FileMediaAssetRefHash {
    std::size_t operator()(const FileMediaAssetRef& asset) const { return asset ? asset->hashValue() : 0; }
};
struct FileMediaAssetRefEqual {
    bool operator()(const FileMediaAssetRef& a, const FileMediaAssetRef& b) const {
        return a == b || (a && b && *a == *b);
    }
};

}  // namespace tolvane

template <>
struct std::hash<tolvane::FileMediaAsset> {
    std::size_t operator()(const tolvane::FileMediaAsset& asset) const { return asset.hashValue(); }
};
