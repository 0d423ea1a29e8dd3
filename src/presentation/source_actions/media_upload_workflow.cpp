#include "presentation/source_actions/media_upload_workflow.h"

#include <algorithm>
#include <set>

#include "platform/main_queue.h"
#include "transport/upload/upload_request.h"

namespace tolvane {

std::shared_ptr<MediaUploadWorkflow> MediaUploadWorkflow::create(std::shared_ptr<UploadLimitsManager> limits,
                                                                 std::optional<std::string> username,
                                                                 ChooserPresenter presentChooser,
                                                                 Completion completion) {
    return std::shared_ptr<MediaUploadWorkflow>(
        new MediaUploadWorkflow(std::move(limits), std::move(username), std::move(presentChooser), std::move(completion)));
}

MediaUploadWorkflow::MediaUploadWorkflow(std::shared_ptr<UploadLimitsManager> limits,
                                         std::optional<std::string> username, ChooserPresenter presentChooser,
                                         Completion completion)
    : limitsManager_(std::move(limits)),
      username_(std::move(username)),
      presentChooser_(std::move(presentChooser)),
      completion_(std::move(completion)) {}

void MediaUploadWorkflow::start(std::optional<std::vector<std::filesystem::path>> urls,
                                UploadDestinationWrapper destination) {
    requireMainThread("MediaUploadWorkflow::start");
    std::weak_ptr<MediaUploadWorkflow> weak = weak_from_this();
    auto arrived = [weak, urls = std::move(urls), destination = std::move(destination)](UploadLimitsPtr limits) mutable {
        // The provider may answer on any thread, or right here.
        mainQueue().async([weak, limits = std::move(limits), urls = std::move(urls),
                           destination = std::move(destination)]() mutable {
            if (auto self = weak.lock()) self->limitsArrived(std::move(limits), std::move(urls), std::move(destination));
        });
    };
    if (!limitsManager_ || !username_) {
        arrived(nullptr);
        return;
    }
    limitsManager_->uploadLimits(*username_, std::move(arrived));
}

void MediaUploadWorkflow::limitsArrived(UploadLimitsPtr limits, std::optional<std::vector<std::filesystem::path>> urls,
                                        UploadDestinationWrapper destination) {
    if (urls) {
        finish(*urls, limits, destination);
        return;
    }
    if (!presentChooser_) return;
    std::weak_ptr<MediaUploadWorkflow> weak = weak_from_this();
    presentChooser_(chooserExtensions(limits),
                    [weak, limits, destination](std::vector<std::filesystem::path> chosen) {
                        auto self = weak.lock();
                        // Replaced meanwhile, or nothing chosen: nothing happens.
                        if (!self || chosen.empty()) return;
                        self->finish(chosen, limits, destination);
                    });
}

void MediaUploadWorkflow::finish(const std::vector<std::filesystem::path>& urls, const UploadLimitsPtr& limits,
                                 const UploadDestinationWrapper& destination) {
    auto assets = makeAssets(urls, limits, username_);
    if (completion_) completion_(std::move(assets), destination);
}

std::vector<FileMediaAssetRef> MediaUploadWorkflow::makeAssets(const std::vector<std::filesystem::path>& urls,
                                                               const UploadLimitsPtr& limits,
                                                               const std::optional<std::string>& username) {
    std::vector<FileMediaAssetRef> assets;
    if (!username) return assets;
    std::set<std::filesystem::path> seen;
    for (const auto& url : urls) {
        if (!seen.insert(url).second) continue;
        if (!TQAPI::isSafeHeaderText(url.filename().string())) continue;
        const auto type = UploadLimitsManager::fileType(url, limits);
        if (!type) continue;
        assets.push_back(std::make_shared<FileMediaAsset>(url, *type));
    }
    return assets;
}

std::vector<std::string> MediaUploadWorkflow::chooserExtensions(const UploadLimitsPtr& limits) {
    const auto& source = limits && !limits->allAcceptedFileExtensions().empty() ? limits : BaseUploadLimits::defaultLimits();
    return {source->allAcceptedFileExtensions().begin(), source->allAcceptedFileExtensions().end()};
}

}  // namespace tolvane
