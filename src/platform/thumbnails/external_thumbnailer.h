#pragma once
// Pictures of files Qt cannot decode (videos) from the thumbnailers the
// desktop has installed (thumbnailer_entry.h), kept in the shared
// freedesktop thumbnail cache so file managers and later runs reuse them:
// <cache>/{normal,large,x-large,xx-large}/<md5 of the file URI>.png
// (128, 256, 512, 1024 pixels), each carrying Thumb::URI and Thumb::MTime.
// A cached picture counts only when both still name the file as it is now.
// Otherwise the file's thumbnailer (chosen by the MIME type its content
// says, given by the caller, else by the one its extension names) runs out of process with a time limit (time_limited_process.h),
// writing into a private temporary folder; what it wrote is checked as a
// PNG before it is tagged and moved into the cache (0600, through a
// rename; folders 0700). A thumbnailer that fails, overruns or writes
// garbage leaves a failure entry under fail/<application>/, and the file
// is not tried again until it changes.
//
// Immutable after construction and safe from any thread; every call reads
// files or runs a program, so never from the main thread.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/thumbnails/thumbnailer_entry.h"

namespace tolvane {

class ExternalThumbnailer {
public:
    struct Options {
        // The "thumbnails" folder; empty: $XDG_CACHE_HOME/thumbnails.
        std::filesystem::path cacheRoot;
        // Where .thumbnailer files are read from; empty: systemThumbnailerFolders().
        std::vector<std::filesystem::path> thumbnailerFolders;
        std::chrono::nanoseconds timeLimit = std::chrono::seconds(10);
        Clock* clock = nullptr;  // null: currentClock() at each run
        std::string applicationName = "tolvane";
        std::uintmax_t maxOutputBytes = 16 * 1024 * 1024;
    };

    explicit ExternalThumbnailer(Options options);

    // The one made over the desktop's thumbnailers and cache (read on first use).
    static const ExternalThumbnailer& system();

    // The thumbnailer that pictures `file`, if any. `contentTypes`: the MIME
    // types its content says (the most exact first, then other names of the
    // same container), which decide whatever the file's name; the name's
    // own type goes first when it is one of them (a ".wmv" is ASF as
    // Windows Media). Empty: the type its name says.
    const ThumbnailerEntry* thumbnailerFor(const std::filesystem::path& file,
                                           const std::vector<std::string>& contentTypes = {}) const;

    // The cached picture of `file` for tiles of `pixelSize`, made first when
    // missing; nothing when no thumbnailer pictures it or making it failed.
    std::optional<std::filesystem::path> thumbnailFor(const std::filesystem::path& file, int pixelSize,
                                                      const std::vector<std::string>& contentTypes = {}) const;

    // Where the cache keeps `file`'s picture at `pixelSize`, and its failure entry.
    std::filesystem::path cachePathFor(const std::filesystem::path& file, int pixelSize) const;
    std::filesystem::path failurePathFor(const std::filesystem::path& file) const;

    const std::vector<ThumbnailerEntry>& thumbnailers() const { return thumbnailers_; }

private:
    Options options_;
    std::vector<ThumbnailerEntry> thumbnailers_;
};

// The freedesktop cache's key parts: the file URI (escaped as GLib does)
// and the MD5 of it as 32 lowercase hex characters.
std::string thumbnailFileURI(const std::filesystem::path& absolutePath);
std::string thumbnailCacheKey(const std::string& fileURI);
// The cache folder for tiles of `pixelSize`, and the size it stands for.
std::pair<std::string, int> thumbnailCacheFolder(int pixelSize);

}  // namespace tolvane
