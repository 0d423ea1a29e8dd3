// Scans a watched folder the way the automatic uploads do (a signed-in
// account with the built-in limits), then watches its whole tree, and
// prints what it took, for bench/folder_scan_vs_find.sh.
//
// Usage: tolvane_folder_scan_bench <folder>
// Prints "seconds", "files", "watch_seconds", "watches", "watches_after".

#include <chrono>
#include <cstdio>
#include <memory>

#include "autoupload/auto_upload_folder.h"
#include "autoupload/folder_scan_environment.h"
#include "platform/directory_tree_watcher.h"
#include "platform/main_queue.h"

namespace {

// Answers both overloads with BaseUploadLimits::defaultLimits(), and the completion form calls
// back at once, so the scan gets the built-in limits without waiting.
class DefaultLimitsProvider final : public tolvane::UploadLimitsProvider {
public:
    void uploadLimits(const std::string&, Completion completion) override {
        if (completion) completion(tolvane::BaseUploadLimits::defaultLimits());
    }
    tolvane::UploadLimitsPtr uploadLimits(const std::string&) override {
        return tolvane::BaseUploadLimits::defaultLimits();
    }
    void clearCache() override {}
};

}  // namespace

int main(int argc, char** argv) {
    using namespace tolvane;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    mainQueue().adoptCurrentThread();
    setFolderScanEnvironment({[] { return std::optional<std::string>("bench"); },
                              std::make_shared<UploadLimitsManager>(std::make_shared<DefaultLimitsProvider>())});
    // This baseline is subtracted from later readings, so only the watches added by this run are
    // counted.
    const std::size_t before = inotifyWatchCountOfProcess();
    std::size_t watches = 0;
    double watchSeconds = 0;
    std::size_t files = 0;
    double seconds = 0;
    {
        // The timed call is contents(), which is the scan itself; only the number of entries is
        // kept.
        auto folder = AutoUploadFolder::make(argv[1]);
        const auto start = std::chrono::steady_clock::now();
        files = folder->contents().size();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        const auto watchStart = std::chrono::steady_clock::now();
        std::error_code error;
        auto watcher = DirectoryTreeWatcher::start(argv[1], mainQueue(), {}, error);
        // A watcher that fails to start, or one that does not cover the tree within a minute, ends
        // the run with exit code 1.
        if (!watcher || !watcher->waitUntilTreeWatched(std::chrono::minutes(1))) {
            std::fprintf(stderr, "watching failed: %s\n", error.message().c_str());
            return 1;
        }
        watchSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - watchStart).count();
        // Read while the watcher is still alive inside the block.
        watches = inotifyWatchCountOfProcess() - before;
    }
    std::printf("seconds %.6f\nfiles %zu\nwatch_seconds %.6f\nwatches %zu\nwatches_after %zu\n", seconds, files,
                watchSeconds, watches, inotifyWatchCountOfProcess() - before);
    return 0;
}
