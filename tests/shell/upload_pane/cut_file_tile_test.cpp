// A tile says what a person can check about a file cut short, damaged or
// of a kind read only by its content: a recording broken off in its first
// frame, which the installed thumbnailer (ffmpegthumbnailer, asked through
// its desktop entry as the application asks it) cannot picture, says it is
// cut short; a whole one whose frames it cannot read (garbage, or the one
// frame of an H.264 movie, which it never finishes), that the thumbnailer
// made no picture, never that it is damaged; none says that no program
// pictures videos, as one is installed. A raw H.264 stream is
// pictured; an interlaced PNG cut short is drawn from the passes it holds,
// as image viewers draw it. The videos are made by ffmpeg at run time.
#include <QImage>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/hand_run_executor.h"
#include "support/media_bytes.h"
#include "picture_test_kit.h"
#include "support/temp_dir.h"
#include "upload_pane_fixture.h"
#include "vision/fixtures/picture_files.h"
#include "vision/worker/picture_worker_pool.h"

namespace tolvane::test {
namespace {

using shell::QtThumbnailImage;
using shell::QtThumbnailProvider;

class CutFileTileTest : public ::testing::Test {
protected:
    void SetUp() override {
        shellTestApplication();
        mainQueue().adoptCurrentThread();
        for (const char* tool : {"ffmpeg", "ffmpegthumbnailer"}) {
            ASSERT_EQ(std::system((std::string("command -v ") + tool + " > /dev/null 2>&1").c_str()), 0)
                << tool << ": scripts/install-deps.sh installs it with the test packages";
        }
        workers = testPictureWorkers();
        ExternalThumbnailer::Options external;  // the desktop's thumbnailers, a cache of the test's own
        external.cacheRoot = files / "cache";
        QtThumbnailProvider::Options options;
        options.executor = executor;
        options.cacheRoot = QString::fromStdString((files / "no-cache").string());
        options.pictureWorkers = workers;
        options.externalThumbnailer = std::make_shared<const ExternalThumbnailer>(external);
        provider = std::make_unique<QtThumbnailProvider>(options);
    }
    void TearDown() override {
        provider.reset();
        executor->runAll();
        mainQueue().runPending();
    }
    void runTool(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }
    std::string path(const char* name) const { return (files / name).string(); }
    const QtThumbnailImage* make(const std::string& file, FileType type) {
        std::shared_ptr<const ThumbnailImage> result;
        provider->requestThumbnail(FakeUploadDataSource::asset(file, type), 128,
                                   [&](std::shared_ptr<const ThumbnailImage> image) { result = std::move(image); });
        executor->runAll();
        mainQueue().runPending();
        answers.push_back(result);
        return dynamic_cast<const QtThumbnailImage*>(result.get());
    }

    TempDir files;
    std::shared_ptr<HandRunExecutor> executor = std::make_shared<HandRunExecutor>();
    std::shared_ptr<vision::worker::PictureWorkerPool> workers;
    std::unique_ptr<QtThumbnailProvider> provider;
    std::vector<std::shared_ptr<const ThumbnailImage>> answers;
};

struct TileCase {
    const char* name;
    FileType type;
    const char* why;  // the tile's sentence; empty: it shows a picture
};

TEST_F(CutFileTileTest, EachTileSaysWhatAPersonCanCheck) {
    const std::string source = "ffmpeg -v error -nostdin -y -f lavfi -i testsrc=duration=1:size=64x48:rate=25 -pix_fmt yuv420p ";
    runTool(source + "-c:v mpeg4 '" + path("whole.avi") + "'");
    runTool(source + "-c:v libx264 -f h264 '" + path("clip.h264") + "'");
    runTool(source + "-frames:v 1 -c:v libx264 '" + path("one frame.mp4") + "'");
    if (HasFatalFailure()) return;
    // Cut in its first frame, after a few of its bytes: what the copy of
    // a recording broken off early holds.
    const std::string avi = fileBytes(files / "whole.avi");
    const std::size_t frame = avi.find("00dc", avi.find("movi"));
    ASSERT_NE(frame, std::string::npos);
    writeFileBytes(files / "cut early.avi", avi.substr(0, frame + 8 + 40));
    // A movie whose structure holds to its end, its frames no codec's.
    writeFileBytes(files / "frames unreadable.mp4", mediaBytes("clip.mp4", "frames"));
    writeTwoColourPng(files / "interlaced.png", 2000, 1500, {200, 30, 30}, {30, 60, 200}, true);
    const std::string png = fileBytes(files / "interlaced.png");
    writeFileBytes(files / "cut interlaced.png", png.substr(0, png.size() / 2));

    const std::vector<TileCase> table{
        {"whole.avi", FileType::video, ""},
        {"cut early.avi", FileType::video, "Cut short: no picture can be made of it."},
        {"frames unreadable.mp4", FileType::video, "The video thumbnailer on this computer made no picture of it."},
        {"one frame.mp4", FileType::video, "The video thumbnailer on this computer made no picture of it."},
        {"clip.h264", FileType::video, ""},
        {"cut interlaced.png", FileType::image, ""},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        const QtThumbnailImage* tile = make(path(c.name), c.type);
        ASSERT_NE(tile, nullptr);
        EXPECT_EQ(tile->whyNoPicture().toStdString(), c.why);
        EXPECT_EQ(tile->image().isNull(), *c.why != '\0');
    }
    // The cut PNG's picture is whole, if coarse: its bottom corners hold
    // the picture's colours, not the grey of what is missing.
    const QImage cut = dynamic_cast<const QtThumbnailImage&>(*answers.back()).image();
    ASSERT_FALSE(cut.isNull());
    EXPECT_GT(cut.pixelColor(2, cut.height() - 2).red(), 180);
    EXPECT_GT(cut.pixelColor(cut.width() - 3, cut.height() - 2).blue(), 180);
}

}  // namespace
}  // namespace tolvane::test
