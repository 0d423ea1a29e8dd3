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
// Main-thread object; the completion runs on the main queue, once per
// handed-over set or confirmed chooser. A cancelled chooser calls nothing.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/limits/upload_limits_manager.h"
#include "uploads/file_media_asset.h"
#include "uploads/upload_manager.h"

namespace tolvane {

class MediaUploadWorkflow : public std::enable_shared_from_this<MediaUploadWorkflow> {
public:
    using Completion = std::function<void(std::vector<FileMediaAssetRef>, const UploadDestinationWrapper&)>;
    // Shows the chooser for the extensions (lowercase, no dot) and calls
    // `chosen` with the picked paths, or not at all when cancelled.
    using ChooserPresenter =
        std::function<void(std::vector<std::string> extensions, std::function<void(std::vector<std::filesystem::path>)> chosen)>;

    static std::shared_ptr<MediaUploadWorkflow> create(std::shared_ptr<UploadLimitsManager> limits,
                                                       std::optional<std::string> username,
                                                       ChooserPresenter presentChooser, Completion completion);

    // Main thread; returns at once.
    void start(std::optional<std::vector<std::filesystem::path>> urls, UploadDestinationWrapper destination);

    // The assets of `urls` against `limits` (none: the built-in defaults),
    // duplicates removed.
    static std::vector<FileMediaAssetRef> makeAssets(const std::vector<std::filesystem::path>& urls,
                                                     const UploadLimitsPtr& limits,
                                                     const std::optional<std::string>& username);
    // The chooser's extensions: the limits' accepted extensions, or the
    // built-in defaults', sorted.
    static std::vector<std::string> chooserExtensions(const UploadLimitsPtr& limits);

private:
    MediaUploadWorkflow(std::shared_ptr<UploadLimitsManager> limits, std::optional<std::string> username,
                        ChooserPresenter presentChooser, Completion completion);
    void limitsArrived(UploadLimitsPtr limits, std::optional<std::vector<std::filesystem::path>> urls,
                       UploadDestinationWrapper destination);
    void finish(const std::vector<std::filesystem::path>& urls, const UploadLimitsPtr& limits,
                const UploadDestinationWrapper& destination);

    std::shared_ptr<UploadLimitsManager> limitsManager_;
    std::optional<std::string> username_;
    ChooserPresenter presentChooser_;
    Completion completion_;
};

}  // namespace tolvane
