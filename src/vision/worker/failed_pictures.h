#pragma once
// The files that stopped a picture worker (it crashed, ran out of its
// limits or overran its deadline), so they are not handed to another one
// until they change: keyed by what was asked (pixels or tags), the path,
// the size and the time of last change. Kept in memory and, when given a
// folder, there too (one small entry per file, 0600 in a 0700 folder), so a
// file that took a worker down is not tried again at the next start either.
// Thread-safe.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "vision/worker/worker_protocol.h"

namespace tolvane::vision::worker {

struct PictureKey {
    RequestKind kind = RequestKind::decode;
    std::string path;
    std::uint64_t size = 0;
    std::int64_t modifiedNanoseconds = 0;
    auto operator<=>(const PictureKey&) const = default;
};

// The key of `file` as it is now; nothing when it cannot be stat'ed.
std::optional<PictureKey> pictureKeyOf(RequestKind kind, const std::filesystem::path& file);

class FailedPictures {
public:
    // `folder` empty: in memory only.
    explicit FailedPictures(std::filesystem::path folder = {});

    bool contains(const PictureKey& key);
    void add(const PictureKey& key);

private:
    std::filesystem::path entryPath(const PictureKey& key) const;

    std::filesystem::path folder_;
    std::mutex mutex_;
    std::set<PictureKey> known_;
};

}  // namespace tolvane::vision::worker
