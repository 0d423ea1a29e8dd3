#pragma once
// Turns a choice of files for one gallery into upload assets: files handed
// over (a drop), or files picked in the chooser, which offers exactly the
// extensions the account takes. The account's limits are asked for once, by
// the provider's answer-later form, before anything is shown or classified;
// classifying then reads only file names (no file is opened, no look-up per
// file, nothing waits on the main thread). Files of no accepted kind, and
// names the upload request cannot carry (not UTF-8), are left out without a
// message. No user name (nobody signed in): every file is left out.
//
// The intake (repeats, kinds) runs off the main thread, a slice of the
// files at a time, the first slice small: the first tiles show at once
// however many files were chosen, and the main thread never handles them
// one by one. Each slice goes to the completion on the main queue, in
// order; the next is made once the completion asks for it (its rows are
// stored), so the store takes the slices one after another. An intake goes
// on when the workflow is replaced: what was handed over is queued.
//
// Main-thread object; the completion runs on the main queue, once per
// slice of a handed-over set or confirmed chooser. A cancelled chooser
// calls nothing.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/limits/upload_limits_manager.h"
#include "platform/executor.h"
#include "presentation/source_actions/chosen_files.h"
#include "presentation/source_actions/dragged_items.h"
#include "uploads/file_media_asset.h"
#include "uploads/upload_manager.h"

namespace tolvane {

class MediaUploadWorkflow : public std::enable_shared_from_this<MediaUploadWorkflow> {
public:
    // One slice of assets; `next` asks for the next slice, and is empty on
    // the last one (which may hold no asset).
    using Completion = std::function<void(std::vector<FileMediaAssetRef>, const UploadDestinationWrapper&,
                                          std::function<void()> next)>;
    // Shows the chooser for the extensions (lowercase, no dot) and calls
    // `chosen` with the picked names, or not at all when cancelled.
    using ChooserPresenter =
        std::function<void(std::vector<std::string> extensions, std::function<void(ChosenFiles)> chosen)>;

    // Checks one slice of chosen files (their paths' text) on the intake's
    // thread (it may touch the disk): returns the paths to go on with and
    // adds what it left out to `skipped`. The intake makes no path of a
    // chosen file itself: a slice's are made here, as it is checked.
    using ChosenCheck = std::function<std::vector<std::filesystem::path>(std::vector<std::string> slice,
                                                                          std::vector<SkippedDragItem>& skipped)>;
    // On the main queue, right after the last slice, with all the check
    // left out; not called when it left nothing out.
    using SkippedReport = std::function<void(std::vector<SkippedDragItem>)>;

    // `intake` runs the slices (none: one serial executor of the process's).
    static std::shared_ptr<MediaUploadWorkflow> create(std::shared_ptr<UploadLimitsManager> limits,
                                                       std::optional<std::string> username,
                                                       ChooserPresenter presentChooser, Completion completion,
                                                       std::shared_ptr<Executor> intake = nullptr);

    // Files picked in the chooser (not handed-over ones) are sorted and
    // each kept once by their names' text, and then checked a slice at a
    // time as the intake goes: the first slice is on its way before later
    // files are made into paths or looked at. With no check, a slice's
    // names are taken as paths as they are.
    void checkChosenFiles(ChosenCheck check, SkippedReport report);

    // Main thread; returns at once.
    void start(std::optional<std::vector<std::filesystem::path>> urls, UploadDestinationWrapper destination);

    // The assets of `urls` against `limits` (none: the built-in defaults),
    // duplicates removed.
    static std::vector<FileMediaAssetRef> makeAssets(const std::vector<std::filesystem::path>& urls,
                                                     const UploadLimitsPtr& limits,
                                                     const std::optional<std::string>& username);
    // How many files the intake's slices hold: the first, and at most.
    static constexpr std::size_t firstSliceSize = 256;
    static constexpr std::size_t largestSliceSize = 4096;
    // True once the last slice went to the completion.
    bool isDone() const { return *done_; }
    // The chooser's extensions: the limits' accepted extensions, or the
    // built-in defaults', sorted.
    static std::vector<std::string> chooserExtensions(const UploadLimitsPtr& limits);

private:
    MediaUploadWorkflow(std::shared_ptr<UploadLimitsManager> limits, std::optional<std::string> username,
                        ChooserPresenter presentChooser, Completion completion, std::shared_ptr<Executor> intake);
    void limitsArrived(UploadLimitsPtr limits, std::optional<std::vector<std::filesystem::path>> urls,
                       UploadDestinationWrapper destination);
    // Hands handed-over `urls`, or the chooser's `chosen`, to the intake.
    void finish(std::vector<std::filesystem::path> urls, std::optional<ChosenFiles> chosen,
                const UploadLimitsPtr& limits, const UploadDestinationWrapper& destination);

    std::shared_ptr<UploadLimitsManager> limitsManager_;
    std::optional<std::string> username_;
    ChooserPresenter presentChooser_;
    Completion completion_;
    ChosenCheck check_;
    SkippedReport report_;
    std::shared_ptr<Executor> intake_;
    std::shared_ptr<bool> done_ = std::make_shared<bool>(false);  // main thread only
};

}  // namespace tolvane
