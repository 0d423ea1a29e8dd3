// A video tile's picture comes from the desktop's thumbnailers (here fake
// ones, scripts that write what a thumbnailer might) through the shared
// cache; what they fail to make shows the missing-thumbnail mark.

#include <QImage>

#include <fstream>

#include "support/hand_run_executor.h"
#include "shell/upload_pane/qt_thumbnail_provider.h"
#include "support/media_bytes.h"
#include "support/temp_dir.h"
#include "upload_pane_fixture.h"

namespace tolvane::test {
namespace {

using shell::QtThumbnailImage;
using shell::QtThumbnailProvider;

// Shared by a provider test and a pane test. It holds a temp folder with a red 160x120 PNG frame
// and a fake MP4, and builds providers whose only thumbnailer is a shell script with a body given
// by the test.
class VideoThumbnailFixture {
public:
    VideoThumbnailFixture() {
        // The thumbnailers folder must exist before providerWith writes its entry file into it.
        std::filesystem::create_directories(dir / "thumbnailers");
        QImage picture(160, 120, QImage::Format_RGB32);
        picture.fill(QColor(220, 0, 0));
        picture.save(QString::fromStdString((dir / "frame.png").string()), "png");
        // The boxes of an MP4 (a type box, the media, a movie of one
        // track), so the decoder knows it as a video; the media only the
        // thumbnailer would read.
        std::ofstream(video, std::ios::binary) << mediaBytes(video, "frames");
    }
    // A fake thumbnailer for video/mp4 running `body` with $1 input, $2 output.
    std::shared_ptr<QtThumbnailProvider> providerWith(const std::string& body) {
        // Every call rewrites the same script and entry, so only the latest body is in effect. A
        // cached earlier picture would still answer, which is why the tests remove the cache
        // between providers.
        const auto script = dir / "thumbnail.sh";
        std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
        // owner_all includes execute permission, so the entry's Exec line can run the script
        // directly.
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        std::ofstream(dir / "thumbnailers" / "fake.thumbnailer")
            << "[Thumbnailer Entry]\nExec=" << script.string() << " %i %o\nMimeType=video/mp4\n";
        ExternalThumbnailer::Options external;
        // The thumbnailer and the provider share one cache folder, so removing it clears both.
        external.cacheRoot = dir / "cache";
        external.thumbnailerFolders = {dir / "thumbnailers"};
        QtThumbnailProvider::Options options;
        options.executor = executor;
        options.cacheRoot = QString::fromStdString((dir / "cache").string());
        options.externalThumbnailer = std::make_shared<const ExternalThumbnailer>(external);
        return std::make_shared<QtThumbnailProvider>(options);
    }
    // The frame path is single-quoted and $2 double-quoted, so paths with spaces reach cp whole.
    std::string copiesFrame() const { return "cp '" + (dir / "frame.png").string() + "' \"$2\""; }

    TempDir dir;
    // The space in the name checks that paths pass through the script unbroken.
    std::filesystem::path video = dir / "holiday clip.mp4";
    std::shared_ptr<HandRunExecutor> executor = std::make_shared<HandRunExecutor>();
};

class VideoThumbnailTest : public ::testing::Test, public VideoThumbnailFixture {
protected:
    void SetUp() override {
        shellTestApplication();
        mainQueue().adoptCurrentThread();
    }
    // Runs the executor's queued work, then the main queue's pending work, before checking that
    // the callback fired.
    QImage make(QtThumbnailProvider& provider, int size) {
        std::shared_ptr<const ThumbnailImage> result;
        bool answered = false;
        provider.requestThumbnail(FakeUploadDataSource::asset(video.string(), FileType::video), size,
                                  [&](std::shared_ptr<const ThumbnailImage> image) {
                                      answered = true;
                                      result = std::move(image);
                                  });
        executor->runAll();
        mainQueue().runPending();
        EXPECT_TRUE(answered);
        // A missing answer and an answer without a picture both come back as a null QImage.
        return result ? dynamic_cast<const QtThumbnailImage&>(*result).image() : QImage();
    }
};

TEST_F(VideoThumbnailTest, AVideoIsPicturedByItsThumbnailerFittedToTheTile) {
    auto provider = providerWith(copiesFrame());
    const QImage image = make(*provider, 64);
    ASSERT_FALSE(image.isNull());
    // Fitting 160x120 into 64 keeps the 4:3 shape: 64 wide and 64*120/160 = 48 high.
    EXPECT_EQ(image.size(), QSize(64, 48));
    EXPECT_NEAR(image.pixelColor(32, 24).red(), 220, 8);
}

TEST_F(VideoThumbnailTest, WhatAThumbnailerFailsToMakeAnswersNull) {
    // The failures are no output file, an output that is not an image, and a good image with exit
    // status 1. All three are expected to give null, so a failing exit rejects even a valid
    // picture.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"nothing written", "exit 0"},
        {"garbage written", "echo garbage > \"$2\""},
        {"exits with an error", copiesFrame() + "; exit 1"},
    };
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        std::filesystem::remove_all(dir / "cache");
        auto provider = providerWith(body);
        EXPECT_TRUE(make(*provider, 128).isNull());
    }
}

// Joins the pane helpers (show, dwell, settle, grid) with the video fixture, so a scripted
// provider can be put behind a fake data source.
class VideoTilePaneTest : public UploadPaneTest, public VideoThumbnailFixture {};

TEST_F(VideoTilePaneTest, AVideoTileShowsItsPictureAndAFailedOneTheMark) {
    auto source = std::make_shared<FakeUploadDataSource>();
    source->provider = providerWith(copiesFrame());
    source->sectionLabels = {"UPLOADING"};
    source->sections = {{FakeUploadDataSource::tile(video.string())}};
    show(source);
    dwell();
    executor->runAll();
    settle();
    EXPECT_TRUE(grid().hasThumbnail(*source->sections[0][0].asset));
    EXPECT_FALSE(grid().isThumbnailMissing(*source->sections[0][0].asset));
    // Samples 20 pixels above the tile's centre and expects the frame's red there.
    EXPECT_NEAR(colourAt(grid().tileViewportRect({0, 0}).center() - QPoint(0, 20)).red(), 220, 12);

    // Clears the shared cache so the failing provider cannot reuse the first tile's picture.
    std::filesystem::remove_all(dir / "cache");
    auto failing = std::make_shared<FakeUploadDataSource>();
    failing->provider = providerWith("echo garbage > \"$2\"");
    failing->sectionLabels = {"UPLOADING"};
    failing->sections = {{FakeUploadDataSource::tile(video.string())}};
    show(failing);
    dwell();
    executor->runAll();
    settle();
    EXPECT_TRUE(grid().isThumbnailMissing(*failing->sections[0][0].asset));
}

}  // namespace
}  // namespace tolvane::test
