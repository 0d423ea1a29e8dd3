// A video reaches the desktop's thumbnailer under the MIME type of its
// container, told by its content, whatever its name: every container under
// each of the names cameras, discs and players give it, and under another
// kind's name. Real short videos made by ffmpeg; the thumbnailers are fake
// ones, one per MIME type, each recording the type it was chosen for.
#include <QImage>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/hand_run_executor.h"
#include "picture_test_kit.h"
#include "support/temp_dir.h"
#include "upload_pane_fixture.h"
#include "vision/worker/picture_worker_pool.h"

namespace tolvane::test {
namespace {

using shell::QtThumbnailImage;
using shell::QtThumbnailProvider;

// Every type a container is listed under by some thumbnailer: the fake
// thumbnailers answer each, so the one chosen shows which type went first.
const std::vector<std::string> kThumbnailedTypes{
    "video/mp2t",      "video/vnd.dlna.mpeg-tts", "video/mpeg",     "video/x-mpeg",       "video/x-mpeg2",
    "video/x-ms-asf",  "video/x-ms-wmv",          "video/x-flv",    "video/flv",          "video/x-msvideo",
    "video/avi",       "video/msvideo",           "video/x-avi",    "video/x-matroska",   "application/x-matroska",
    "video/webm",      "video/mp4",               "video/x-m4v",    "video/quicktime",    "video/3gpp",
    "video/3gp",
};

struct TypedClip {
    const char* name;
    const char* ffmpegArguments;  // the container and a codec it holds
    const char* type;             // the MIME type the thumbnailer is chosen by
};

void PrintTo(const TypedClip& clip, std::ostream* out) { *out << clip.name; }

std::string askedTypes(const std::filesystem::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class VideoTypeByContentTest : public ::testing::TestWithParam<TypedClip> {
protected:
    void SetUp() override {
        shellTestApplication();
        mainQueue().adoptCurrentThread();
        ASSERT_EQ(std::system("command -v ffmpeg > /dev/null 2>&1"), 0)
            << "ffmpeg makes the videos: scripts/install-deps.sh installs it with the test packages";
        workers = testPictureWorkers();

        QImage frame(160, 120, QImage::Format_RGB32);
        frame.fill(Qt::green);
        ASSERT_TRUE(frame.save(QString::fromStdString((files / "frame.png").string()), "png"));
        const auto script = files / "record.sh";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (files / "asked").string() << "'\ncp '"
                              << (files / "frame.png").string() << "' \"$2\"\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        std::filesystem::create_directories(files / "thumbnailers");
        int index = 0;
        for (const auto& type : kThumbnailedTypes) {
            std::ofstream(files / "thumbnailers" / ("type" + std::to_string(index++) + ".thumbnailer"))
                << "[Thumbnailer Entry]\nExec=" << script.string() << " " << type << " %o\nMimeType=" << type << ";\n";
        }
        ExternalThumbnailer::Options external;
        external.cacheRoot = files / "cache";
        external.thumbnailerFolders = {files / "thumbnailers"};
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
    std::shared_ptr<const ThumbnailImage> make(const std::filesystem::path& file) {
        std::shared_ptr<const ThumbnailImage> result;
        provider->requestThumbnail(FakeUploadDataSource::asset(file.string(), FileType::video), 128,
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

TEST_P(VideoTypeByContentTest, ReachesTheThumbnailerOfItsContainersType) {
    const TypedClip& clip = GetParam();
    const auto file = files / clip.name;
    const std::string command =
        std::string("ffmpeg -v error -nostdin -y -f lavfi -i testsrc=duration=0.4:size=96x64:rate=25 -pix_fmt yuv420p ") +
        clip.ffmpegArguments + " '" + file.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    const auto image = make(file);
    EXPECT_EQ(askedTypes(files / "asked"), std::string(clip.type) + "\n");
    ASSERT_TRUE(image);
    const QImage& picture = dynamic_cast<const QtThumbnailImage&>(*image).image();
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.pixelColor(picture.width() / 2, picture.height() / 2), QColor(Qt::green));
}

INSTANTIATE_TEST_SUITE_P(
    Containers, VideoTypeByContentTest,
    ::testing::Values(
        // MPEG transport streams: broadcast, camcorders (with a time code before each packet).
        TypedClip{"broadcast.ts", "-f mpegts -c:v mpeg2video", "video/mp2t"},
        TypedClip{"broadcast.m2t", "-f mpegts -c:v mpeg2video", "video/mp2t"},
        TypedClip{"camcorder.mts", "-f mpegts -mpegts_m2ts_mode 1 -c:v mpeg2video", "video/mp2t"},
        TypedClip{"camcorder.m2ts", "-f mpegts -mpegts_m2ts_mode 1 -c:v mpeg2video", "video/mp2t"},
        // MPEG program streams: DVDs and discs.
        TypedClip{"dvd.vob", "-f vob -c:v mpeg2video", "video/mpeg"},
        TypedClip{"disc.mpg", "-f mpeg -c:v mpeg1video", "video/mpeg"},
        TypedClip{"disc.mpeg", "-f mpeg -c:v mpeg1video", "video/mpeg"},
        // ASF, as such and as Windows Media.
        TypedClip{"windows.asf", "-f asf -c:v wmv2", "video/x-ms-asf"},
        TypedClip{"windows.wmv", "-f asf -c:v wmv2", "video/x-ms-wmv"},
        TypedClip{"flash.flv", "-f flv -c:v flv1", "video/x-flv"},
        TypedClip{"old-camera.avi", "-f avi -c:v mpeg4", "video/x-msvideo"},
        TypedClip{"phone.mkv", "-f matroska -c:v mpeg4", "video/x-matroska"},
        TypedClip{"browser.webm", "-f webm -c:v libvpx -deadline realtime", "video/webm"},
        TypedClip{"phone.mp4", "-f mp4 -c:v mpeg4", "video/mp4"},
        TypedClip{"phone.m4v", "-f mp4 -c:v mpeg4", "video/x-m4v"},
        TypedClip{"camera.mov", "-f mov -c:v mpeg4", "video/quicktime"},
        TypedClip{"camera.qt", "-f mov -c:v mpeg4", "video/quicktime"},
        TypedClip{"old-phone.3gp", "-f 3gp -c:v mpeg4", "video/3gpp"},
        // Under another kind's name, or none: the content decides.
        TypedClip{"camcorder-renamed.mp4", "-f mpegts -c:v mpeg2video", "video/mp2t"},
        TypedClip{"flash-renamed.avi", "-f flv -c:v flv1", "video/x-flv"},
        TypedClip{"matroska-without-extension", "-f matroska -c:v mpeg4", "video/x-matroska"},
        TypedClip{"movie-named.jpg", "-f mov -c:v mpeg4", "video/quicktime"}),
    [](const ::testing::TestParamInfo<TypedClip>& info) {
        std::string name;
        for (char c : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

}  // namespace
}  // namespace tolvane::test
