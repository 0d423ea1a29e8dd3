#include "presentation/source_actions/media_upload_workflow.h"

#include <algorithm>
#include <iterator>
#include <optional>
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

// A choice of files in the order the check used to give for the whole
// choice: at most kMaxDraggedItems looked at (the first one past them is
// named), sorted, each once. No disk is touched.
std::optional<SkippedDragItem> orderChosen(std::vector<std::filesystem::path>& urls) {
    std::optional<SkippedDragItem> tooMany;
    if (urls.size() > kMaxDraggedItems) {
        tooMany = SkippedDragItem{urls[kMaxDraggedItems].native(), SkippedDragItem::Reason::tooMany};
        urls.resize(kMaxDraggedItems);
    }
    // Byte order first (cheap), which is the paths' order when they share
    // a folder, as a chooser's do; the paths' own order when it is not.
    std::sort(urls.begin(), urls.end(), [](const auto& a, const auto& b) { return a.native() < b.native(); });
    if (!std::is_sorted(urls.begin(), urls.end())) std::sort(urls.begin(), urls.end());
    urls.erase(std::unique(urls.begin(), urls.end()), urls.end());
    return tooMany;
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
    // Chosen files only: checked a slice at a time, what was left out told
    // once after the last slice.
    MediaUploadWorkflow::ChosenCheck check;
    MediaUploadWorkflow::SkippedReport report;
    std::vector<SkippedDragItem> skipped;
    std::optional<SkippedDragItem> tooMany;

    void makeNextSlice() {
        if (check && position == 0) tooMany = orderChosen(urls);
        const std::size_t end = std::min(urls.size(), position + sliceSize);
        std::vector<FileMediaAssetRef> assets;
        if (check) {
            const auto checked = check({std::make_move_iterator(urls.begin() + static_cast<std::ptrdiff_t>(position)),
                                        std::make_move_iterator(urls.begin() + static_cast<std::ptrdiff_t>(end))},
                                       skipped);
            appendAssets(checked, 0, checked.size(), seen, limits, assets);
        } else {
            appendAssets(urls, position, end, seen, limits, assets);
        }
        position = end;
        sliceSize = std::min(sliceSize * 2, MediaUploadWorkflow::largestSliceSize);
        const bool last = position >= urls.size();
        if (last) {
            // Nothing of it is needed any more; freed here, not on the main thread.
            std::vector<std::filesystem::path>().swap(urls);
            std::set<std::filesystem::path>().swap(seen);
            if (tooMany) skipped.push_back(std::move(*tooMany));
        }
        std::function<void()> next;
        if (!last) {
            next = [self = shared_from_this()] {
                self->executor->async([self] { self->makeNextSlice(); });
            };
        }
        mainQueue().async([self = shared_from_this(), assets = std::move(assets), next = std::move(next)]() mutable {
            if (!next) *self->done = true;
            const bool lastSlice = !next;
            if (self->completion) self->completion(std::move(assets), self->destination, std::move(next));
            if (lastSlice && self->report && !self->skipped.empty()) self->report(std::move(self->skipped));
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

void MediaUploadWorkflow::checkChosenFiles(ChosenCheck check, SkippedReport report) {
    check_ = std::move(check);
    report_ = std::move(report);
}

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
        finish(std::move(*urls), limits, destination, false);
        return;
    }
    if (!presentChooser_) return;
    std::weak_ptr<MediaUploadWorkflow> weak = weak_from_this();
    presentChooser_(chooserExtensions(limits),
                    [weak, limits, destination](std::vector<std::filesystem::path> chosen) {
                        auto self = weak.lock();
                        // Replaced meanwhile, or nothing chosen: nothing happens.
                        if (!self || chosen.empty()) return;
                        self->finish(std::move(chosen), limits, destination, true);
                    });
}

void MediaUploadWorkflow::finish(std::vector<std::filesystem::path> urls, const UploadLimitsPtr& limits,
                                 const UploadDestinationWrapper& destination, bool chosen) {
    auto intake = std::make_shared<Intake>();
    // Nobody signed in: every file is left out, in one empty last slice.
    if (username_) intake->urls = std::move(urls);
    intake->limits = limits;
    intake->destination = destination;
    intake->completion = completion_;
    intake->done = done_;
    intake->executor = intake_;
    if (chosen) {
        intake->check = check_;
        intake->report = report_;
    }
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
