// Every kind of video a camera, camcorder or phone writes reaches the
// desktop's video thumbnailer: real short videos made by ffmpeg, each in
// one container, through the thumbnail provider with a fake thumbnailer
// that records what it is asked. QuickTime files of older cameras, which
// begin with a movie box rather than a type box, are made from ffmpeg's by
// rewriting their boxes, their media left where the movie says it is.
#include <QFileInfo>
#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "support/hand_run_executor.h"
#include "picture_test_kit.h"
#include "support/temp_dir.h"
#include "upload_pane_fixture.h"
#include "vision/fixtures/picture_files.h"
#include "vision/worker/picture_worker_pool.h"

namespace tolvane::test {
namespace {

using shell::QtThumbnailImage;
using shell::QtThumbnailProvider;

std::uint32_t bigEndian32(const std::string& bytes, std::size_t at) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}
std::string bigEndian32(std::uint32_t value) {
    return {char(value >> 24), char(value >> 16 & 0xFF), char(value >> 8 & 0xFF), char(value & 0xFF)};
}

// The top-level boxes of a QuickTime file: type and where each starts.
struct Box {
    std::string type;
    std::size_t at = 0;
    std::size_t size = 0;
};
std::vector<Box> boxesOf(const std::string& bytes) {
    std::vector<Box> boxes;
    for (std::size_t at = 0; at + 8 <= bytes.size();) {
        const std::size_t size = bigEndian32(bytes, at);
        if (size < 8 || at + size > bytes.size()) break;
        boxes.push_back({bytes.substr(at + 4, 4), at, size});
        at += size;
    }
    return boxes;
}

// ffmpeg's QuickTime begins with a type box; an older camera's with the
// movie's own. Each keeps every byte where it was, so the chunk offsets
// inside the movie still point at the media:
// - "moov": (from a file whose movie comes right after the type box) the
//   movie box moved to the start, the type box's bytes a free box inside it;
// - "mdat": the media box starts where the type box did and holds it;
// - "wide": the type box renamed.
std::string withLeadingBox(const std::string& bytes, const std::string& leading) {
    const auto boxes = boxesOf(bytes);
    EXPECT_GE(boxes.size(), 3u);
    if (boxes.size() < 3 || boxes[0].type != "ftyp") return {};
    const Box& type = boxes[0];
    std::string out = bytes;
    if (leading == "wide") {
        out.replace(4, 4, "wide");
    } else if (leading == "moov") {
        EXPECT_EQ(boxes[1].type, "moov");
        const Box& movie = boxes[1];
        std::string folded = bigEndian32(static_cast<std::uint32_t>(movie.size + type.size)) + "moov" +
                             bytes.substr(movie.at + 8, movie.size - 8) + bigEndian32(static_cast<std::uint32_t>(type.size)) +
                             "free" + std::string(type.size - 8, '\0');
        out.replace(0, folded.size(), folded);
    } else if (leading == "mdat") {
        const auto media = std::find_if(boxes.begin(), boxes.end(), [](const Box& box) { return box.type == "mdat"; });
        EXPECT_NE(media, boxes.end());
        if (media == boxes.end()) return {};
        out.replace(0, 8, bigEndian32(static_cast<std::uint32_t>(media->at + media->size)) + "mdat");
    }
    return out;
}

struct Clip {
    const char* name;
    const char* ffmpegArguments;  // the container and a codec it holds
    const char* leadingBox = nullptr;  // QuickTime's first box, rewritten
};

void PrintTo(const Clip& clip, std::ostream* out) { *out << clip.name; }

class VideoContainerThumbnailTest : public ::testing::TestWithParam<Clip> {
protected:
    void SetUp() override {
        shellTestApplication();
        mainQueue().adoptCurrentThread();
        workers = testPictureWorkers();
    }
    void TearDown() override {
        provider.reset();
        executor->runAll();
        mainQueue().runPending();
    }
    // The clip made by ffmpeg, its boxes rewritten when it asks.
    void makeClip(const Clip& clip, const std::filesystem::path& file) {
        const auto made = clip.leadingBox ? files / "made.mov" : file;
        const std::string command =
            std::string("ffmpeg -v error -nostdin -y -f lavfi -i testsrc=duration=0.4:size=96x64:rate=25 -pix_fmt yuv420p ") +
            clip.ffmpegArguments + " '" + made.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        if (clip.leadingBox) {
            const std::string rewritten = withLeadingBox(fileBytes(made), clip.leadingBox);
            ASSERT_FALSE(rewritten.empty());
            ASSERT_EQ(rewritten.substr(4, 4), clip.leadingBox);
            writeFileBytes(file, rewritten);
        }
    }
    std::shared_ptr<const ThumbnailImage> make(const std::filesystem::path& file) {
        std::shared_ptr<const ThumbnailImage> result;
        provider->requestThumbnail(FakeUploadDataSource::asset(file.string()), 128,
                                   [&](std::shared_ptr<const ThumbnailImage> image) { result = std::move(image); });
        executor->runAll();
        mainQueue().runPending();
        return result;
    }

    TempDir files;
    std::shared_ptr<HandRunExecutor> executor = std::make_shared<HandRunExecutor>();
    std::shared_ptr<vision::worker::PictureWorkerPool> workers;
    std::unique_ptr<QtThumbnailProvider> provider;
};

TEST_P(VideoContainerThumbnailTest, IsAskedOfTheVideoThumbnailer) {
    if (std::system("command -v ffmpeg > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed to make the videos";
    const Clip& clip = GetParam();
    const auto file = files / clip.name;
    makeClip(clip, file);
    if (HasFatalFailure()) return;

    QStringList asked;
    QtThumbnailProvider::Options options;
    options.executor = executor;
    options.cacheRoot = QString::fromStdString((files / "no-cache").string());
    options.pictureWorkers = workers;
    options.videoThumbnails = [&asked](const QString& path, int pixelSize) {
        asked << QString("%1 at %2").arg(QFileInfo(path).fileName()).arg(pixelSize);
        QImage frame(160, 120, QImage::Format_RGB32);
        frame.fill(Qt::green);
        return frame;
    };
    provider = std::make_unique<QtThumbnailProvider>(options);
    const auto image = make(file);
    EXPECT_EQ(asked, QStringList{QString("%1 at 128").arg(clip.name)});
    ASSERT_TRUE(image);
    EXPECT_EQ(dynamic_cast<const QtThumbnailImage&>(*image).image().pixelColor(64, 64), QColor(Qt::green));
}

// A video the thumbnailer cannot picture keeps the missing mark.
TEST_P(VideoContainerThumbnailTest, KeepsTheMissingMarkWhenTheThumbnailerHasNoPicture) {
    if (std::system("command -v ffmpeg > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed to make the videos";
    const Clip& clip = GetParam();
    const auto file = files / clip.name;
    makeClip(clip, file);
    if (HasFatalFailure()) return;
    int asked = 0;
    QtThumbnailProvider::Options options;
    options.executor = executor;
    options.cacheRoot = QString::fromStdString((files / "no-cache").string());
    options.pictureWorkers = workers;
    options.videoThumbnails = [&asked](const QString&, int) {
        ++asked;
        return QImage();
    };
    provider = std::make_unique<QtThumbnailProvider>(options);
    const auto answer = make(file);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(dynamic_cast<const QtThumbnailImage&>(*answer).image().isNull());
    EXPECT_EQ(dynamic_cast<const QtThumbnailImage&>(*answer).whyNoPicture(), "No program on this computer pictures this video.");
    EXPECT_EQ(asked, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Containers, VideoContainerThumbnailTest,
    ::testing::Values(Clip{"camcorder.mts", "-f mpegts -c:v mpeg2video"},
                      Clip{"camcorder.m2ts", "-f mpegts -mpegts_m2ts_mode 1 -c:v mpeg2video"},
                      Clip{"disc.mpg", "-f mpeg -c:v mpeg1video"},
                      Clip{"dvd.vob", "-f vob -c:v mpeg2video"},
                      Clip{"windows.wmv", "-f asf -c:v wmv2"},
                      Clip{"old-camera.avi", "-f avi -c:v mpeg4"},
                      Clip{"phone.mkv", "-f matroska -c:v mpeg4"},
                      Clip{"browser.webm", "-f webm -c:v libvpx -deadline realtime"},
                      Clip{"phone.mp4", "-f mp4 -c:v mpeg4"},
                      Clip{"camera.mov", "-f mov -c:v mpeg4"},
                      Clip{"movie-first.mov", "-f mov -c:v mpeg4 -movflags +faststart", "moov"},
                      Clip{"media-first.mov", "-f mov -c:v mpeg4", "mdat"},
                      Clip{"wide-first.mov", "-f mov -c:v mpeg4", "wide"}),
    [](const ::testing::TestParamInfo<Clip>& info) {
        std::string name;
        for (char c : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

}  // namespace
}  // namespace tolvane::test
