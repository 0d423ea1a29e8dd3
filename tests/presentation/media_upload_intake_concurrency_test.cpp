// The intake of chosen or dropped files: repeats left out, kinds read from
// the names, handed to the window a slice at a time from a thread of its
// own, the first slice small, the next only once the window asks for it.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "platform/main_queue.h"
#include "presentation/source_actions/media_upload_workflow.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

struct Slice {
    std::vector<FileMediaAssetRef> assets;
    std::function<void()> next;
};

class MediaUploadIntakeTest : public ::testing::Test {
protected:
    void SetUp() override { mainQueue().adoptCurrentThread(); }

    std::shared_ptr<MediaUploadWorkflow> makeWorkflow(std::optional<std::string> username = std::string("someone"),
                                                      MediaUploadWorkflow::ChooserPresenter chooser = nullptr) {
        return MediaUploadWorkflow::create(
            nullptr, std::move(username), std::move(chooser),
            [this](std::vector<FileMediaAssetRef> assets, const UploadDestinationWrapper&, std::function<void()> next) {
                EXPECT_TRUE(isMainThread());
                slices.push_back({std::move(assets), std::move(next)});
            },
            intake);
    }

    // Takes every slice, asking for the next as the window does.
    std::vector<FileMediaAssetRef> drain() {
        std::vector<FileMediaAssetRef> all;
        std::size_t taken = 0;
        for (;;) {
            EXPECT_TRUE(mainQueue().runUntil([&] { return slices.size() > taken; }));
            if (slices.size() <= taken) return all;
            auto& slice = slices[taken++];
            all.insert(all.end(), slice.assets.begin(), slice.assets.end());
            if (!slice.next) return all;
            slice.next();
        }
    }

    std::shared_ptr<SerialExecutor> intake = std::make_shared<SerialExecutor>("test intake");
    std::vector<Slice> slices;
};

// Many files, with repeats far apart (in other slices), kinds the defaults
// do not take, and a name the request cannot carry.
TEST_F(MediaUploadIntakeTest, RepeatsAreLeftOutAndKindsReadAcrossSlices) {
    std::vector<fs::path> urls;
    std::vector<std::string> expected;
    for (int i = 0; i < 3000; ++i) {
        const std::string name = "/photos/" + std::to_string(i) + (i % 3 == 0 ? ".MOV" : ".jpg");
        urls.emplace_back(name);
        expected.push_back(name);
        if (i % 7 == 0) urls.emplace_back("/photos/" + std::to_string(i) + ".txt");
    }
    urls.emplace_back("/photos/caf\xE9.jpg");
    for (int i = 0; i < 3000; i += 5) urls.emplace_back(expected[static_cast<std::size_t>(i)]);  // repeats
    auto workflow = makeWorkflow();
    workflow->start(urls, UploadDestinationWrapper::entity(ObjectID{}, "gallery"));

    const auto assets = drain();
    ASSERT_EQ(assets.size(), expected.size());
    for (std::size_t i = 0; i < assets.size(); ++i) {
        ASSERT_EQ(assets[i]->url(), fs::path(expected[i])) << i;
        EXPECT_EQ(assets[i]->uploadType(), i % 3 == 0 ? FileType::video : FileType::image) << i;
    }
    ASSERT_GE(slices.size(), 3u);
    EXPECT_LE(slices.front().assets.size(), MediaUploadWorkflow::firstSliceSize);
    for (const auto& slice : slices) EXPECT_LE(slice.assets.size(), MediaUploadWorkflow::largestSliceSize);
    EXPECT_TRUE(workflow->isDone());
}

// The main thread hands the files over and goes on: the intake runs on its
// own thread (held here, so nothing can come back until it is let go), and
// makes a slice only when the one before has been taken.
TEST_F(MediaUploadIntakeTest, TheIntakeRunsOffTheMainThreadOneSliceAtATime) {
    std::promise<void> letGo;
    std::thread::id intakeThread;
    intake->async([&, held = letGo.get_future().share()] {
        intakeThread = std::this_thread::get_id();
        held.wait();
    });
    std::vector<fs::path> urls;
    for (int i = 0; i < 1000; ++i) urls.emplace_back("/photos/" + std::to_string(i) + ".jpg");
    auto workflow = makeWorkflow();
    workflow->start(urls, UploadDestinationWrapper::entity(ObjectID{}, "gallery"));
    for (int turn = 0; turn < 5; ++turn) mainQueue().runPending();
    EXPECT_TRUE(slices.empty()) << "the main thread made a slice itself";
    EXPECT_FALSE(workflow->isDone());

    letGo.set_value();
    ASSERT_TRUE(mainQueue().runUntil([&] { return !slices.empty(); }));
    EXPECT_NE(intakeThread, std::this_thread::get_id());
    EXPECT_EQ(slices[0].assets.size(), MediaUploadWorkflow::firstSliceSize);
    ASSERT_TRUE(slices[0].next);
    // Not asked for: no second slice, however long the queue runs.
    intake->sync([] {});
    for (int turn = 0; turn < 5; ++turn) mainQueue().runPending();
    EXPECT_EQ(slices.size(), 1u);

    slices[0].next();
    ASSERT_TRUE(mainQueue().runUntil([&] { return slices.size() == 2; }));
    EXPECT_EQ(slices[1].assets.size(), 2 * MediaUploadWorkflow::firstSliceSize);
    EXPECT_EQ(slices[1].assets.front()->url(), fs::path("/photos/256.jpg"));
}

// Picked files are checked as the slices are made: the first slice reaches
// the window once its own files are made into paths and checked, before
// any later file is. They come sorted and each once, and what the check
// left out, in any slice, is told once, after the last slice.
TEST_F(MediaUploadIntakeTest, ChosenFilesAreCheckedSliceBySliceAndWhatWasLeftOutToldAtTheEnd) {
    ChosenFiles chosen("/photos");
    for (int i = 999; i >= 0; --i) chosen.add(std::to_string(10000 + i) + ".jpg");
    chosen.add("10003.jpg");  // a repeat, far from the first
    std::atomic<std::size_t> checked{0};
    std::vector<std::vector<SkippedDragItem>> reports;
    std::size_t slicesAtReport = 0;
    auto workflow = makeWorkflow("someone", [&](std::vector<std::string>, std::function<void(ChosenFiles)> pick) {
        pick(chosen);
    });
    workflow->checkChosenFiles(
        [&](std::vector<std::string> slice, std::vector<SkippedDragItem>& skipped) {
            EXPECT_FALSE(isMainThread());
            checked += slice.size();
            std::vector<fs::path> kept;
            for (auto& path : slice) {
                // The first and the last file are gone.
                if (path == "/photos/10000.jpg" || path == "/photos/10999.jpg") {
                    skipped.push_back({path, SkippedDragItem::Reason::notFound});
                } else {
                    kept.emplace_back(std::move(path));
                }
            }
            return kept;
        },
        [&](std::vector<SkippedDragItem> skipped) {
            EXPECT_TRUE(isMainThread());
            slicesAtReport = slices.size();
            reports.push_back(std::move(skipped));
        });
    workflow->start(std::nullopt, UploadDestinationWrapper::entity(ObjectID{}, "gallery"));

    ASSERT_TRUE(mainQueue().runUntil([&] { return !slices.empty(); }));
    intake->sync([] {});
    EXPECT_EQ(checked.load(), MediaUploadWorkflow::firstSliceSize) << "later files were checked before the first slice";
    EXPECT_TRUE(reports.empty());
    const auto assets = drain();
    EXPECT_EQ(checked.load(), 1000u);
    ASSERT_EQ(assets.size(), 998u);
    for (std::size_t i = 0; i < assets.size(); ++i) {
        ASSERT_EQ(assets[i]->url(), fs::path("/photos/" + std::to_string(10001 + i) + ".jpg")) << i;
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(slicesAtReport, slices.size());
    EXPECT_EQ(reports[0], (std::vector<SkippedDragItem>{{"/photos/10000.jpg", SkippedDragItem::Reason::notFound},
                                                       {"/photos/10999.jpg", SkippedDragItem::Reason::notFound}}));
    EXPECT_TRUE(workflow->isDone());
}

// The order chosen files are queued in is their paths' order, whatever
// order the chooser listed them in (its own sort, another column's, full
// paths of several folders), and a repeat is left out even when it lies
// in a later slice than the first of its name.
TEST_F(MediaUploadIntakeTest, ChosenFilesComeInTheirPathsOrderEachOnceAcrossSlices) {
    struct Case {
        const char* what;
        std::string folder;  // empty: full paths
        std::vector<std::string> names;
        std::vector<std::string> expected;  // paths
    };
    // Names of three slices and more, listed from the last to the first,
    // then every name once more: each repeat in a later slice than its first.
    Case many{"many, listed backwards, each twice", "/photos", {}, {}};
    for (int i = 2999; i >= 0; --i) many.names.push_back("IMG_" + std::to_string(10000 + i) + ".jpg");
    for (int i = 0; i < 3000; ++i) many.names.push_back("IMG_" + std::to_string(10000 + i) + ".jpg");
    for (int i = 0; i < 3000; ++i) many.expected.push_back("/photos/IMG_" + std::to_string(10000 + i) + ".jpg");
    const std::vector<Case> cases{
        many,
        // A listing's natural order (case and numbers), not the bytes'.
        {"natural order", "/photos", {"a.jpg", "B.jpg", "img2.jpg", "img10.jpg"},
         {"/photos/B.jpg", "/photos/a.jpg", "/photos/img10.jpg", "/photos/img2.jpg"}},
        // "/" sorts first among paths, where "-" and "." come before it in bytes.
        {"full paths of several folders", "",
         {"/p/a-b/1.jpg", "/p/a/2.jpg", "/p/a.b/3.jpg", "/p/a/1.jpg", "/p/a-b/1.jpg"},
         {"/p/a/1.jpg", "/p/a/2.jpg", "/p/a-b/1.jpg", "/p/a.b/3.jpg"}},
        {"the root folder", "/", {"b.jpg", "a.jpg"}, {"/a.jpg", "/b.jpg"}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        slices.clear();
        ChosenFiles chosen = each.folder.empty() ? ChosenFiles() : ChosenFiles(each.folder);
        for (const auto& name : each.names) chosen.add(name);
        auto workflow = makeWorkflow("someone", [&](std::vector<std::string>, std::function<void(ChosenFiles)> pick) {
            pick(chosen);
        });
        std::vector<std::string> checked;
        workflow->checkChosenFiles(
            [&](std::vector<std::string> slice, std::vector<SkippedDragItem>&) {
                checked.insert(checked.end(), slice.begin(), slice.end());
                return std::vector<fs::path>(slice.begin(), slice.end());
            },
            nullptr);
        workflow->start(std::nullopt, UploadDestinationWrapper::entity(ObjectID{}, "gallery"));
        const auto assets = drain();
        EXPECT_EQ(checked, each.expected) << "each name is looked at once, in order";
        std::vector<std::string> queued;
        for (const auto& asset : assets) queued.push_back(asset->url().native());
        EXPECT_EQ(queued, each.expected);
    }
}

// A chooser's rows are names in its folder: one that would name something
// else (another folder's file, the folder itself, its parent) is named as
// left out and never looked for; a full path is read whole.
TEST_F(MediaUploadIntakeTest, ANameThatLeadsOutOfItsFolderIsNeverLookedFor) {
    const std::vector<std::string> hostile{
        "", ".", "..", "../x.jpg", "a/b.jpg", "/etc/x.jpg", std::string("x\0.jpg", 6),
    };
    ChosenFiles chosen("/photos");
    chosen.add("ok.jpg");
    for (const auto& name : hostile) chosen.add(name);
    std::vector<std::string> checked;
    std::vector<SkippedDragItem> reported;
    auto workflow = makeWorkflow("someone", [&](std::vector<std::string>, std::function<void(ChosenFiles)> pick) {
        pick(chosen);
    });
    workflow->checkChosenFiles(
        [&](std::vector<std::string> slice, std::vector<SkippedDragItem>&) {
            checked.insert(checked.end(), slice.begin(), slice.end());
            return std::vector<fs::path>(slice.begin(), slice.end());
        },
        [&](std::vector<SkippedDragItem> skipped) { reported = std::move(skipped); });
    workflow->start(std::nullopt, UploadDestinationWrapper::entity(ObjectID{}, "gallery"));
    const auto assets = drain();
    EXPECT_EQ(checked, std::vector<std::string>{"/photos/ok.jpg"});
    ASSERT_EQ(assets.size(), 1u);
    ASSERT_EQ(reported.size(), hostile.size());
    for (const auto& item : reported) {
        EXPECT_EQ(item.reason, SkippedDragItem::Reason::notLocal) << item.path;
        EXPECT_TRUE(item.path.starts_with("/photos/")) << item.path;
    }
}

// Nobody signed in: one empty last slice, so the window still hears the end.
TEST_F(MediaUploadIntakeTest, WithoutAUserEveryFileIsLeftOut) {
    auto workflow = makeWorkflow(std::nullopt);
    workflow->start(std::vector<fs::path>{"/photos/a.jpg"}, UploadDestinationWrapper::entity(ObjectID{}, "gallery"));
    EXPECT_TRUE(drain().empty());
    ASSERT_EQ(slices.size(), 1u);
    EXPECT_FALSE(slices[0].next);
    EXPECT_TRUE(workflow->isDone());
}

}  // namespace
}  // namespace tolvane
