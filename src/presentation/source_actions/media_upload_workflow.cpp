#include "presentation/source_actions/media_upload_workflow.h"

#include <algorithm>
#include <set>

#include "platform/main_queue.h"
#include "transport/upload/upload_request.h"

namespace tolvane {

namespace {

// The intake's thread, shared by every workflow of the process. Never
// destroyed: its thread may still run while the process exits.
std::shared_ptr<Executor> sharedIntake() {
    static auto* executor = new std::shared_ptr<Executor>(std::make_shared<SerialExecutor>("upload intake"));
    return *executor;
}

// The assets of urls[begin, end), repeats of `seen` left out (and added).
void appendAssets(const std::vector<std::filesystem::path>& urls, std::size_t begin, std::size_t end,
                  std::set<std::filesystem::path>& seen, const UploadLimitsPtr& limits,
                  std::vector<FileMediaAssetRef>& assets) {
    for (std::size_t i = begin; i < end; ++i) {
        const auto& url = urls[i];
        if (!seen.insert(url).second) continue;
        if (!TQAPI::isSafeHeaderText(url.filename().string())) continue;
        const auto type = UploadLimitsManager::fileType(url, limits);
        if (!type) continue;
        assets.push_back(std::make_shared<FileMediaAsset>(url, *type));
    }
}

// One handed-over set on its way through the intake: touched only on the
// intake's executor, one slice after another.
struct Intake : std::enable_shared_from_this<Intake> {
    std::vector<std::filesystem::path> urls;
    std::size_t position = 0;
    std::size_t sliceSize = MediaUploadWorkflow::firstSliceSize;
    std::set<std::filesystem::path> seen;
    UploadLimitsPtr limits;
    UploadDestinationWrapper destination;
    MediaUploadWorkflow::Completion completion;
    std::shared_ptr<bool> done;  // the workflow's; main thread only
    std::shared_ptr<Executor> executor;

    void makeNextSlice() {
        const std::size_t end = std::min(urls.size(), position + sliceSize);
        std::vector<FileMediaAssetRef> assets;
        appendAssets(urls, position, end, seen, limits, assets);
        position = end;
        sliceSize = std::min(sliceSize * 2, MediaUploadWorkflow::largestSliceSize);
        const bool last = position >= urls.size();
        if (last) {
            // Nothing of it is needed any more; freed here, not on the main thread.
            std::vector<std::filesystem::path>().swap(urls);
            std::set<std::filesystem::path>().swap(seen);
        }
        std::function<void()> next;
        if (!last) {
            next = [self = shared_from_this()] {
                self->executor->async([self] { self->makeNextSlice(); });
            };
        }
        mainQueue().async([self = shared_from_this(), assets = std::move(assets), next = std::move(next)]() mutable {
            if (!next) *self->done = true;
            if (self->completion) self->completion(std::move(assets), self->destination, std::move(next));
        });
    }
};

}  // namespace

std::shared_ptr<MediaUploadWorkflow> MediaUploadWorkflow::create(std::shared_ptr<UploadLimitsManager> limits,
                                                                 std::optional<std::string> username,
                                                                 ChooserPresenter presentChooser,
                                                                 Completion completion,
                                                                 std::shared_ptr<Executor> intake) {
    return std::shared_ptr<MediaUploadWorkflow>(new MediaUploadWorkflow(std::move(limits), std::move(username),
                                                                        std::move(presentChooser),
                                                                        std::move(completion), std::move(intake)));
}

MediaUploadWorkflow::MediaUploadWorkflow(std::shared_ptr<UploadLimitsManager> limits,
                                         std::optional<std::string> username, ChooserPresenter presentChooser,
                                         Completion completion, std::shared_ptr<Executor> intake)
    : limitsManager_(std::move(limits)),
      username_(std::move(username)),
      presentChooser_(std::move(presentChooser)),
      completion_(std::move(completion)),
      intake_(intake ? std::move(intake) : sharedIntake()) {}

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
        finish(std::move(*urls), limits, destination);
        return;
    }
    if (!presentChooser_) return;
    std::weak_ptr<MediaUploadWorkflow> weak = weak_from_this();
    presentChooser_(chooserExtensions(limits),
                    [weak, limits, destination](std::vector<std::filesystem::path> chosen) {
                        auto self = weak.lock();
                        // Replaced meanwhile, or nothing chosen: nothing happens.
                        if (!self || chosen.empty()) return;
                        self->finish(std::move(chosen), limits, destination);
                    });
}

void MediaUploadWorkflow::finish(std::vector<std::filesystem::path> urls, const UploadLimitsPtr& limits,
                                 const UploadDestinationWrapper& destination) {
    auto intake = std::make_shared<Intake>();
    // Nobody signed in: every file is left out, in one empty last slice.
    if (username_) intake->urls = std::move(urls);
    intake->limits = limits;
    intake->destination = destination;
    intake->completion = completion_;
    intake->done = done_;
    intake->executor = intake_;
    intake_->async([intake] { intake->makeNextSlice(); });
}

std::vector<FileMediaAssetRef> MediaUploadWorkflow::makeAssets(const std::vector<std::filesystem::path>& urls,
                                                               const UploadLimitsPtr& limits,
                                                               const std::optional<std::string>& username) {
    std::vector<FileMediaAssetRef> assets;
    if (!username) return assets;
    std::set<std::filesystem::path> seen;
    appendAssets(urls, 0, urls.size(), seen, limits, assets);
    return assets;
}

std::vector<std::string> MediaUploadWorkflow::chooserExtensions(const UploadLimitsPtr& limits) {
    const auto& source = limits && !limits->allAcceptedFileExtensions().empty() ? limits : BaseUploadLimits::defaultLimits();
    return {source->allAcceptedFileExtensions().begin(), source->allAcceptedFileExtensions().end()};
}

}  // namespace tolvane
