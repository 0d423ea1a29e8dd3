#pragma once
// Digests of the files about to be uploaded, computed ahead on threads of
// their own while earlier files are being sent.
//
// Without it each file's duplicate check reads the whole file for its MD5
// in one of the scheduler's four slots, so that slot sends nothing
// meanwhile. The upload manager names the files next in line (`prefetch`);
// their checks then take the digest through `providerFor`:
//   - a digest computed ahead is used only while the file is still the
//     version digested (same identity: device, inode, size, times); a file
//     changed since, or one whose digest failed, is read again by the asset
//     itself, so errors and their texts are exactly those of a check
//     without prefetching;
//   - a digest still under way is waited for rather than computed twice;
//   - a file never prefetched is digested by its asset, as before.
// `providerFor` claims the file's entry at once, so a list named after the
// file was started (and so without it) cannot drop its digest before its
// check asks. Every entry is used once. At most `depth` files wait, in the
// order named; naming a new list drops unclaimed digests of files no longer
// in it.
//
// Threads: prefetch/clear from any thread (the manager calls them on the
// main thread, which never reads a file here); providers answer on the
// caller's thread (the check's), which may wait for the digest under way.
// Digests are read on `readers` threads of their own, so that reading ahead
// keeps up with four transfers: one thread digests more slowly than a local
// network sends.

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "core/files/file_identity.h"
#include "core/files/file_providers.h"
#include "platform/executor.h"
#include "uploads/file_media_asset.h"

namespace tolvane {

class DigestPrefetcher : public std::enable_shared_from_this<DigestPrefetcher> {
public:
    static constexpr std::size_t defaultDepth = 8;
    static constexpr std::size_t defaultReaders = 3;

    struct Prefetched {
        std::optional<std::string> digest;     // none: the read failed
        std::optional<FileIdentity> identity;  // the version digested
    };

    static std::shared_ptr<DigestPrefetcher> make(std::size_t depth = defaultDepth,
                                                  std::size_t readers = defaultReaders);
    ~DigestPrefetcher();

    // The files next in line, first first (with the kind their names say).
    void prefetch(const std::vector<std::pair<std::filesystem::path, FileType>>& files);
    // The duplicate check's digest source for `asset`.
    std::shared_ptr<FileMD5Provider> providerFor(const FileMediaAssetRef& asset);
    void clear();

    // Returns once every digest named so far has been read (tests, shutdown).
    void waitUntilRead();
    // Files named for a digest ahead so far (diagnostics and tests).
    std::size_t digestsRead() const;
    // Digests handed to a check without reading the file again.
    std::size_t digestsUsed() const;

private:
    DigestPrefetcher(std::size_t depth, std::size_t readers);
    // The entry of `file`, removed; none when it was never named.
    std::optional<std::shared_future<Prefetched>> take(const std::string& file);
    void markUsed();

    class Provider;

    const std::size_t depth_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_future<Prefetched>> entries_;
    std::size_t read_ = 0;
    std::size_t used_ = 0;
    // Reads not yet ended; shared with the reading tasks, which hold no
    // reference to the prefetcher.
    struct Outstanding {
        std::mutex mutex;
        std::condition_variable ended;
        std::size_t count = 0;
    };
    std::shared_ptr<Outstanding> outstanding_ = std::make_shared<Outstanding>();
    // Last, so its threads end before the members they use go.
    std::unique_ptr<ConcurrentExecutor> executor_;
};

}  // namespace tolvane
