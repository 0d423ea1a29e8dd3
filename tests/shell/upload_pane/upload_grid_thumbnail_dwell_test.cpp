// A tile asks its thumbnail only once it has stayed in view for the dwell:
// a drain turning the view over, or a person scrolling past, decodes no
// picture nobody could see; a still view still fills in, and so do the
// tiles a slower drain shifts within the view.
#include <QScrollBar>
#include <map>
#include <set>

#include "support/hand_run_executor.h"
#include "upload_pane_fixture.h"

namespace tolvane::test {
namespace {

using Kind = UploadStatus::Kind;
using namespace std::chrono_literals;
constexpr auto kDwell = shell::UploadGridView::kThumbnailDwell;

class UploadGridDwellTest : public UploadPaneTest {
protected:
    void SetUp() override {
        UploadPaneTest::SetUp();
        fitting = std::make_shared<HandRunExecutor>();
        grid().setThumbnailFittingExecutor(fitting);
    }
    std::set<std::string> visibleFiles() {
        std::set<std::string> files;
        for (const auto& path : grid().visibleTiles()) files.insert(grid().visibleContent(path)->asset->urlText());
        return files;
    }
    QColor shownAt(UploadIndexPath path) { return colourAt(grid().tileViewportRect(path).center() - QPoint(0, 20)); }

    std::shared_ptr<HandRunExecutor> fitting;
};

// A drain of `files` uploads as the pane sees it: UPLOADING holds the first
// file (a large one, uploading throughout) and the files not done yet;
// each finished file moves from just after the first to the top of
// COMPLETED. Tiles are worked out from the count done, so ten thousand
// moves cost the test nothing.
class DrainingSource final : public UploadDataSource {
public:
    explicit DrainingSource(int files) : files_(files) {}

    // The next file finished.
    void finishOne() {
        ++done_;
        if (auto target = delegate_.lock()) target->moveItem({0, 1}, {1, 0}, *this);
    }
    int remaining() const { return files_ - done_; }

    std::vector<std::pair<std::string, UploadIndexPath>> requests;
    std::vector<std::string> cancelled;

    std::string title() const override { return "Drain"; }
    NodePrivacyLevel privacyLevel() const override { return NodePrivacyLevel::unlisted; }
    int numberOfSections() const override { return 2; }
    std::optional<FolderError> error() const override { return std::nullopt; }
    void setDelegate(std::weak_ptr<UploadDataSourceDelegate> delegate) override { delegate_ = std::move(delegate); }
    std::shared_ptr<UploadDataSourceDelegate> delegate() const { return delegate_.lock(); }
    int numberOfItems(int section) const override { return section == 0 ? files_ - done_ : section == 1 ? done_ : 0; }
    UploadTileContent itemContent(UploadIndexPath path) override {
        UploadTileContent content;
        content.asset = std::make_shared<FileMediaAsset>(fileAt(path), FileType::image);
        content.status = uploadStatus(path);
        return content;
    }
    UploadSectionHeaderContent sectionHeader(int section) override {
        UploadSectionHeaderContent header;
        header.label = (section == 0 ? "UPLOADING (" : "COMPLETED (") + std::to_string(numberOfItems(section)) + ")";
        return header;
    }
    UploadDestinationHeaderContent destinationHeader() override { return {"Drain", "Unlisted Gallery"}; }
    UploadStatus uploadStatus(UploadIndexPath path) const override {
        UploadStatus status;
        status.kind = path.section == 1 ? Kind::completed : path.item == 0 ? Kind::uploading : Kind::queued;
        return status;
    }
    void requestThumbnail(const FileMediaAssetRef& asset, UploadIndexPath path, int) override {
        requests.emplace_back(asset->urlText(), path);
    }
    void cancelThumbnail(const FileMediaAsset& asset, UploadIndexPath) override {
        cancelled.push_back(asset.urlText());
    }
    void reloadUploads() override {}
    std::shared_ptr<UploadPaneAccessory> makeAccessory() override { return nullptr; }

    static std::string fileNamed(int index) { return "/photos/drain-" + std::to_string(index) + ".jpg"; }

private:
    std::string fileAt(UploadIndexPath path) const {
        if (path.section == 0) return fileNamed(path.item == 0 ? 0 : done_ + path.item);
        return fileNamed(done_ - path.item);  // the latest finished first
    }

    int files_;
    int done_ = 0;
    std::weak_ptr<UploadDataSourceDelegate> delegate_;
};

TEST_F(UploadGridDwellTest, ADrainMovingTheViewAsksOnlyForTilesThatStay) {
    auto source = std::make_shared<DrainingSource>(10'000);
    std::map<std::string, MonoTime> cameIntoView;
    std::set<std::string> shownBefore;
    std::map<std::string, int> asked;
    std::size_t requestsSeen = 0;
    // What is in view now, and what was asked since the last look: each
    // ask comes from a tile in view for the dwell at least.
    auto look = [&] {
        const MonoTime now = clock.monotonicNow();
        const auto shown = visibleFiles();
        for (const auto& file : shown) cameIntoView.try_emplace(file, now);
        for (const auto& file : shownBefore) {
            if (!shown.contains(file)) cameIntoView.erase(file);
        }
        shownBefore = shown;
        for (; requestsSeen < source->requests.size(); ++requestsSeen) {
            const auto& file = source->requests[requestsSeen].first;
            ++asked[file];
            ASSERT_TRUE(cameIntoView.contains(file)) << file << " asked while out of view";
            EXPECT_GE(now - cameIntoView[file], kDwell) << file << " asked before its dwell";
        }
    };
    pane->setDataSource(source);
    look();
    settle();
    look();
    const std::size_t inView = grid().visibleTiles().size();
    ASSERT_GT(inView, 4u);
    // The drain's pace: the tiles in view turn over every 80 ms.
    const auto step = std::chrono::duration_cast<std::chrono::nanoseconds>(80ms) / inView;
    int moves = 0;
    auto drain = [&](int count) {
        for (int i = 0; i < count && source->remaining() > 1; ++i, ++moves) {
            source->finishOne();
            clock.advance(step);
            mainQueue().runPending();
            if (moves % 3 == 0) QCoreApplication::processEvents();
            look();
        }
    };

    drain(5'000);
    // Only the file that never left asked: every other tile was in view for
    // less than the dwell.
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[DrainingSource::fileNamed(0)], 1);

    // The drain stalls: the tiles in view stay and each asks once.
    const auto stalled = visibleFiles();
    clock.advance(kDwell);
    mainQueue().runPending();
    look();
    for (const auto& file : stalled) EXPECT_EQ(asked[file], 1) << file;
    EXPECT_EQ(asked.size(), stalled.size());
    const auto cancelsBefore = source->cancelled.size();

    drain(5'000);
    EXPECT_EQ(source->remaining(), 1);
    // No picture came: those that left cancelled what they asked.
    const std::set<std::string> cancelled(source->cancelled.begin() + cancelsBefore, source->cancelled.end());
    for (const auto& file : stalled) {
        if (file != DrainingSource::fileNamed(0)) {
            EXPECT_TRUE(cancelled.contains(file)) << file;
        }
    }
    EXPECT_EQ(asked.size(), stalled.size());
    for (const auto& [file, times] : asked) EXPECT_EQ(times, 1) << file;
}

// A drain a person watches: a tile stays in view many times the dwell,
// moving one place with every file done, more often than the dwell. The
// tiles that stay get their pictures while they wait and upload, each
// asked once and only after the dwell in view; the tiles that leave
// cancel what they asked.
TEST_F(UploadGridDwellTest, TheTilesThatStayInViewDuringADrainGetTheirPictures) {
    auto source = std::make_shared<DrainingSource>(2'000);
    // A move every half dwell: each tile is in view for many dwells.
    const auto step = std::chrono::duration_cast<std::chrono::nanoseconds>(kDwell) / 2;
    std::map<std::string, MonoTime> cameIntoView;
    std::set<std::string> shownBefore;
    std::map<std::string, int> asked;
    std::size_t requestsSeen = 0;
    const QColor blue(0, 0, 200);
    // Each ask comes from a tile in view for the dwell at least, and is
    // answered at once; a tile in view past the dwell (and the timer's
    // step) has asked.
    auto look = [&] {
        const MonoTime now = clock.monotonicNow();
        const auto shown = visibleFiles();
        for (const auto& file : shown) cameIntoView.try_emplace(file, now);
        for (const auto& file : shownBefore) {
            if (!shown.contains(file)) cameIntoView.erase(file);
        }
        shownBefore = shown;
        for (; requestsSeen < source->requests.size(); ++requestsSeen) {
            const auto& [file, path] = source->requests[requestsSeen];
            ++asked[file];
            ASSERT_TRUE(cameIntoView.contains(file)) << file << " asked while out of view";
            EXPECT_GE(now - cameIntoView[file], kDwell) << file << " asked before its dwell";
            auto asset = std::make_shared<FileMediaAsset>(file, FileType::image);
            source->delegate()->applyThumbnail(picture(blue, {300, 200}), *asset, path);
        }
        for (const auto& [file, since] : cameIntoView) {
            if (now - since < kDwell + step) continue;
            const auto times = asked.find(file);
            EXPECT_TRUE(times != asked.end() && times->second == 1) << file << " in view without its picture";
        }
    };
    pane->setDataSource(source);
    look();
    settle();
    look();
    const std::size_t inView = grid().visibleTiles().size();
    ASSERT_GT(inView, 8u);
    for (int i = 0; i < 600; ++i) {
        source->finishOne();
        clock.advance(step);
        mainQueue().runPending();
        if (i % 3 == 0) QCoreApplication::processEvents();
        look();
    }
    fitting->runAll();
    settle();
    look();
    // Many more files than a view holds showed their pictures.
    EXPECT_GT(asked.size(), 3 * inView);
    for (const auto& [file, times] : asked) EXPECT_EQ(times, 1) << file;
    // Those still in view show them now, uploading or waiting.
    int painted = 0;
    for (const auto& path : grid().visibleTiles()) {
        if (!grid().viewport()->rect().contains(grid().tileViewportRect(path))) continue;  // partly hidden
        if (!asked.contains(grid().visibleContent(path)->asset->urlText())) continue;
        EXPECT_EQ(shownAt(path), blue) << path.section << "/" << path.item;
        ++painted;
    }
    EXPECT_GT(painted, 4);
    // Those that left cancelled what they asked.
    const std::set<std::string> cancelled(source->cancelled.begin(), source->cancelled.end());
    for (const auto& [file, times] : asked) {
        if (!visibleFiles().contains(file)) {
            EXPECT_TRUE(cancelled.contains(file)) << file;
        }
    }
}

TEST_F(UploadGridDwellTest, AStillViewAsksEveryVisibleTileOnceAfterTheDwellAndPaintsThePictures) {
    auto source = std::make_shared<FakeUploadDataSource>();
    source->addSection("COMPLETED", 300);
    pane->setDataSource(source);
    clock.advance(kDwell - 1ms);
    mainQueue().runPending();
    const auto visible = grid().visibleTiles();
    ASSERT_GT(visible.size(), 4u);
    // Still waiting: the tiles show their plain background.
    EXPECT_TRUE(source->thumbnailRequests.empty());
    EXPECT_EQ(shownAt(visible.front()), grid().palette().color(QPalette::AlternateBase));

    clock.advance(1ms);
    mainQueue().runPending();
    // Every tile in view, once, in view order.
    ASSERT_EQ(source->thumbnailRequests.size(), visible.size());
    for (std::size_t i = 0; i < visible.size(); ++i) {
        EXPECT_EQ(source->thumbnailRequests[i].second, visible[i]);
        EXPECT_EQ(source->thumbnailRequests[i].first->urlText(), grid().visibleContent(visible[i])->asset->urlText());
        EXPECT_EQ(source->thumbnailSizes[i], grid().thumbnailPixelSize());
    }
    for (const auto& [asset, path] : source->thumbnailRequests) {
        source->delegate()->applyThumbnail(picture(QColor(0, 0, 200), {300, 200}), *asset, path);
    }
    fitting->runAll();
    settle();
    for (const auto& path : visible) {
        if (!grid().viewport()->rect().contains(grid().tileViewportRect(path))) continue;  // partly hidden
        EXPECT_EQ(shownAt(path), QColor(0, 0, 200)) << path.item;
    }
    // Time passing on asks nothing more.
    dwell();
    dwell();
    EXPECT_EQ(source->thumbnailRequests.size(), visible.size());
    EXPECT_EQ(grid().thumbnailsHeld(), visible.size());
}

TEST_F(UploadGridDwellTest, ScrollingAwayBeforeTheDwellAsksNothing) {
    auto source = std::make_shared<FakeUploadDataSource>();
    source->addSection("COMPLETED", 10'000);
    show(source);
    auto* bar = grid().verticalScrollBar();
    // A flick through the whole grid, a page every 50 ms.
    std::set<std::string> passed;
    for (int value = 0; value < bar->maximum(); value += bar->pageStep()) {
        bar->setValue(value);
        for (const auto& file : visibleFiles()) passed.insert(file);
        clock.advance(50ms);
        settle();
    }
    EXPECT_GT(passed.size(), 5'000u);
    EXPECT_TRUE(source->thumbnailRequests.empty());
    EXPECT_LE(grid().thumbnailsAwaitingDwell(), visibleFiles().size());

    // It comes to rest at the end: only what is in view there asks.
    bar->setValue(bar->maximum());
    settle();
    const auto atRest = visibleFiles();
    dwell();
    std::set<std::string> asked;
    for (const auto& [asset, path] : source->thumbnailRequests) asked.insert(asset->urlText());
    EXPECT_EQ(asked, atRest);
    EXPECT_EQ(source->thumbnailRequests.size(), atRest.size());
}

TEST_F(UploadGridDwellTest, AResizeAsksTheLargerPicturesAfterTheDwell) {
    auto source = std::make_shared<FakeUploadDataSource>();
    source->addSection("COMPLETED", 12);
    show(source);
    dwell();
    const auto before = source->thumbnailRequests.size();
    ASSERT_GT(before, 0u);
    // One column: every tile grows past the size its picture was asked at.
    pane->resize(210, 400);
    settle();
    EXPECT_EQ(source->thumbnailRequests.size(), before);
    dwell();
    EXPECT_EQ(source->thumbnailRequests.size(), before + grid().visibleTiles().size());
    EXPECT_EQ(source->thumbnailSizes.back(), grid().thumbnailPixelSize());
}

}  // namespace
}  // namespace tolvane::test
