#include "presentation/source_actions/media_upload_workflow.h"

#include <algorithm>
#include <cstdint>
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

// The order a choice of files is taken in: at most kMaxDraggedItems of
// its names looked at (the first one past them is named), sorted as their
// paths sort, each once. Only the names' text is read: no path is made and
// no disk touched, so the first slice waits for no more than this.
std::optional<SkippedDragItem> orderChosen(const ChosenFiles& chosen, std::vector<std::uint32_t>& order) {
    std::optional<SkippedDragItem> tooMany;
    const std::size_t count = std::min(chosen.size(), kMaxDraggedItems);
    if (chosen.size() > count) tooMany = SkippedDragItem{chosen.pathText(count), SkippedDragItem::Reason::tooMany};
    order.resize(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = static_cast<std::uint32_t>(i);
    // Names in one folder sort as their paths do; full paths are compared whole.
    const auto less = [&](std::uint32_t a, std::uint32_t b) { return pathTextLess(chosen.name(a), chosen.name(b)); };
    // A listing's rows mostly come in this order already.
    if (!std::is_sorted(order.begin(), order.end(), less)) std::sort(order.begin(), order.end(), less);
    const auto same = [&](std::uint32_t a, std::uint32_t b) { return chosen.name(a) == chosen.name(b); };
    order.erase(std::unique(order.begin(), order.end(), same), order.end());
    return tooMany;
}

// One handed-over set on its way through the intake: touched only on the
// intake's executor, one slice after another. Handed-over files come as
// paths; chosen ones as names, made into paths a slice at a time.
struct Intake : std::enable_shared_from_this<Intake> {
    std::vector<std::filesystem::path> urls;
    std::optional<ChosenFiles> chosen;
    std::vector<std::uint32_t> order;  // of `chosen`, once the first slice is made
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

    std::size_t total() const { return chosen ? order.size() : urls.size(); }

    // The paths of the chosen files in order[begin, end), checked when
    // there is a check. A name that would lead out of its folder is named,
    // never looked for.
    std::vector<std::filesystem::path> chosenPaths(std::size_t begin, std::size_t end) {
        std::vector<std::string> texts;
        texts.reserve(end - begin);
        for (std::size_t i = begin; i < end; ++i) {
            const std::uint32_t index = order[i];
            if (chosen->staysInFolder(index)) texts.push_back(chosen->pathText(index));
            else skipped.push_back({chosen->pathText(index), SkippedDragItem::Reason::notLocal});
        }
        if (check) return check(std::move(texts), skipped);
        return {std::make_move_iterator(texts.begin()), std::make_move_iterator(texts.end())};
    }

    void makeNextSlice() {
        if (chosen && position == 0) tooMany = orderChosen(*chosen, order);
        const std::size_t end = std::min(total(), position + sliceSize);
        std::vector<FileMediaAssetRef> assets;
        if (chosen) {
            const auto paths = chosenPaths(position, end);
            appendAssets(paths, 0, paths.size(), seen, limits, assets);
        } else {
            appendAssets(urls, position, end, seen, limits, assets);
        }
        position = end;
        sliceSize = std::min(sliceSize * 2, MediaUploadWorkflow::largestSliceSize);
        const bool last = position >= total();
        if (last) {
            // Nothing of it is needed any more; freed here, not on the main thread.
            std::vector<std::filesystem::path>().swap(urls);
            chosen.reset();
            std::vector<std::uint32_t>().swap(order);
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
        finish(std::move(*urls), std::nullopt, limits, destination);
        return;
    }
    if (!presentChooser_) return;
    std::weak_ptr<MediaUploadWorkflow> weak = weak_from_this();
    presentChooser_(chooserExtensions(limits), [weak, limits, destination](ChosenFiles chosen) {
        auto self = weak.lock();
        // Replaced meanwhile, or nothing chosen: nothing happens.
        if (!self || chosen.empty()) return;
        self->finish({}, std::move(chosen), limits, destination);
    });
}

void MediaUploadWorkflow::finish(std::vector<std::filesystem::path> urls, std::optional<ChosenFiles> chosen,
                                 const UploadLimitsPtr& limits, const UploadDestinationWrapper& destination) {
    auto intake = std::make_shared<Intake>();
    // Nobody signed in: every file is left out, in one empty last slice.
    if (username_) {
        intake->urls = std::move(urls);
        intake->chosen = std::move(chosen);
    }
    intake->limits = limits;
    intake->destination = destination;
    intake->completion = completion_;
    intake->done = done_;
    intake->executor = intake_;
    if (intake->chosen) {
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
