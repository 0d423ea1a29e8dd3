// A tile without a picture says why, in words, on the tile and to
// assistive technology: a picture over each of the decoder's limits names
// the limit, a kind this machine cannot picture says so (not "damaged"),
// and a video cut so short that nothing plays says that (a photo cut short
// is drawn as far as it holds). The pictures are made at run time by
// cjpeg and heif-enc, their headers then made to declare what a phone's
// 200-megapixel progressive photo, a 12-bit JPEG or a HEIC over 64
// megapixels declares (the decoder refuses them on what they declare,
// before any pixel); the rest of each file is what the tool wrote.
#include <QAccessible>
#include <QAccessibleInterface>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/hand_run_executor.h"
#include "picture_test_kit.h"
#include "support/temp_dir.h"
#include "upload_pane_fixture.h"
#include "vision/fixtures/picture_files.h"
#include "vision/worker/picture_worker_pool.h"

namespace tolvane::test {
namespace {

using shell::QtThumbnailProvider;

void putBigEndian(std::string& bytes, std::size_t at, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<char>(value >> (8 * (size - 1 - i)) & 0xFF);
}

// Where the JPEG's frame header (SOF0 baseline, SOF2 progressive) starts.
std::size_t frameHeader(const std::string& jpeg) {
    for (std::size_t at = 2; at + 4 <= jpeg.size();) {
        if (static_cast<unsigned char>(jpeg[at]) != 0xFF) return std::string::npos;
        const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
        if (marker == 0xC0 || marker == 0xC2) return at;
        at += 2 + (static_cast<std::size_t>(static_cast<unsigned char>(jpeg[at + 2])) << 8 |
                   static_cast<unsigned char>(jpeg[at + 3]));
    }
    return std::string::npos;
}

// The JPEG declaring `width` x `height` and `precision` bits; `padding`
// bytes after its end stand for the coded data such a size takes.
std::string jpegDeclaring(std::string jpeg, int width, int height, int precision, std::size_t padding) {
    const std::size_t sof = frameHeader(jpeg);
    EXPECT_NE(sof, std::string::npos);
    if (sof == std::string::npos) return {};
    jpeg[sof + 4] = static_cast<char>(precision);
    putBigEndian(jpeg, sof + 5, static_cast<std::uint64_t>(height), 2);
    putBigEndian(jpeg, sof + 7, static_cast<std::uint64_t>(width), 2);
    return jpeg + std::string(padding, '\0');
}

// The HEIC declaring `width` x `height` in its image's spatial extent.
std::string heicDeclaring(std::string heic, int width, int height) {
    const std::size_t ispe = heic.find("ispe");
    EXPECT_NE(ispe, std::string::npos);
    if (ispe == std::string::npos) return {};
    putBigEndian(heic, ispe + 8, static_cast<std::uint64_t>(width), 4);  // after the version and flags
    putBigEndian(heic, ispe + 12, static_cast<std::uint64_t>(height), 4);
    return heic;
}

struct Refused {
    const char* name;
    const char* why;  // what the tile says
};

class TileSaysWhyNoPictureTest : public UploadPaneTest {
protected:
    void SetUp() override {
        UploadPaneTest::SetUp();
        for (const char* tool : {"ffmpeg", "cjpeg", "heif-enc"}) {
            ASSERT_EQ(std::system((std::string("command -v ") + tool + " > /dev/null 2>&1").c_str()), 0)
                << tool << " makes the pictures: scripts/install-deps.sh installs it with the test packages";
        }
        workers = testPictureWorkers(512ull << 20);
    }
    void runTool(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }
    std::string path(const char* name) const { return (files / name).string(); }

    TempDir files;
    std::shared_ptr<HandRunExecutor> executor = std::make_shared<HandRunExecutor>();
    std::shared_ptr<vision::worker::PictureWorkerPool> workers;
};

TEST_F(TileSaysWhyNoPictureTest, EachRefusedPictureSaysWhyOnItsTileAndToAssistiveTechnology) {
    runTool("ffmpeg -v error -nostdin -y -f lavfi -i color=c=red:s=256x192 -frames:v 1 '" + path("red.ppm") + "'");
    runTool("ffmpeg -v error -nostdin -y -f lavfi -i color=c=red:s=256x192 -frames:v 1 '" + path("red.png") + "'");
    runTool("cjpeg -outfile '" + path("baseline.jpg") + "' '" + path("red.ppm") + "'");
    runTool("cjpeg -progressive -outfile '" + path("progressive.jpg") + "' '" + path("red.ppm") + "'");
    runTool("heif-enc -q 50 '" + path("red.png") + "' -o '" + path("small.heic") + "' > /dev/null");
    if (HasFatalFailure()) return;
    const std::string baseline = fileBytes(files / "baseline.jpg");
    // A phone's 200 megapixels, stored progressive: its coefficients alone
    // are 600 MB (a 200-megapixel baseline photo is pictured).
    writeFileBytes(files / "phone-progressive.jpg",
                   jpegDeclaring(fileBytes(files / "progressive.jpg"), 16320, 12240, 8, 1 << 20));
    writeFileBytes(files / "gigapixels.jpg", jpegDeclaring(baseline, 40000, 30000, 8, 3 << 20));
    writeFileBytes(files / "twelve-bit.jpg", jpegDeclaring(baseline, 256, 192, 12, 0));
    writeFileBytes(files / "large.heic", heicDeclaring(fileBytes(files / "small.heic"), 8200, 8000));
    writeTwoColourPng(files / "wide.png", 70000, 2, {200, 0, 0}, {0, 0, 200});

    const std::vector<Refused> refused{
        {"phone-progressive.jpg", "Too large to picture: a progressive JPEG image needing over 512 MB to decode."},
        {"gigapixels.jpg", "Too large to picture: a JPEG image over 1000 megapixels."},
        {"large.heic", "Too large to picture: a HEIF image over 64 megapixels."},
        {"wide.png", "Too large to picture: a PNG image over 65535 pixels a side."},
        {"twelve-bit.jpg", "A kind of JPEG this computer cannot picture: more than 8 bits a colour (12-bit)."},
    };
    QtThumbnailProvider::Options options;
    options.executor = executor;
    options.cacheRoot = QString::fromStdString((files / "no-cache").string());
    options.pictureWorkers = workers;
    auto source = std::make_shared<FakeUploadDataSource>();
    source->provider = std::make_shared<QtThumbnailProvider>(options);
    source->sectionLabels = {"UPLOADING"};
    source->sections.emplace_back();
    for (const auto& file : refused) source->sections[0].push_back(FakeUploadDataSource::tile(path(file.name)));
    pane->resize(800, 600);
    show(source);
    dwell();
    executor->runAll();
    settle();

    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&grid());
    ASSERT_NE(list, nullptr);
    const QImage shot = grid().viewport()->grab().toImage();
    for (std::size_t i = 0; i < refused.size(); ++i) {
        SCOPED_TRACE(refused[i].name);
        const UploadIndexPath at{0, static_cast<int>(i)};
        const auto* content = grid().visibleContent(at);
        ASSERT_NE(content, nullptr);
        EXPECT_TRUE(grid().isThumbnailMissing(*content->asset));
        EXPECT_EQ(grid().whyNoPicture(*content).toStdString(), refused[i].why);

        const QString name = QString::fromUtf8(refused[i].name) + ", no picture: " + QString::fromUtf8(refused[i].why);
        bool named = false;
        for (int child = 0; child < list->childCount(); ++child) named = named || list->child(child)->text(QAccessible::Name) == name;
        EXPECT_TRUE(named) << "no tile is named " << name.toStdString();

        // The sentence is written between the mark and the footer: text's
        // dark pixels, where the mark alone leaves the tile's plain colour.
        const QRect tile = grid().tileViewportRect(at);
        const QRect words = QRect(tile.left() + 6, tile.top() + tile.height() / 2, tile.width() - 12,
                                  tile.height() / 2 - 26);
        int dark = 0;
        for (int y = words.top(); y <= words.bottom(); ++y) {
            for (int x = words.left(); x <= words.right(); ++x) {
                if (shot.pixelColor(QPoint(x, y) * shot.devicePixelRatio()).lightness() < 100) ++dark;
            }
        }
        EXPECT_GT(dark, 20) << "no words on the tile";
    }
}

// Each tile's sentence names the cause the content check's one reader of
// kinds found, the decoder's own for a picture it refuses: a recording cut
// so short that nothing plays is cut short, not a video no program
// pictures; one cut but playable is pictured by the thumbnailer (here
// ffmpeg, the desktop's stand-in); a text is not a picture or video, as
// its status says; a JPEG over the limit by its declared size is too large
// whatever its data, at 65,500 pixels a side as at 65,535.
TEST_F(TileSaysWhyNoPictureTest, EachTileSaysTheCauseTheOneReaderOfKindsFound) {
    runTool("ffmpeg -v error -nostdin -y -f lavfi -i color=c=red:s=256x192 -frames:v 1 '" + path("red.ppm") + "'");
    runTool("cjpeg -outfile '" + path("baseline.jpg") + "' '" + path("red.ppm") + "'");
    runTool("ffmpeg -v error -nostdin -y -f lavfi -i testsrc=duration=2:size=64x48:rate=25 -g 10 -c:v mpeg4 '" +
            path("made.avi") + "'");
    runTool("ffmpeg -v error -nostdin -y -f lavfi -i testsrc=duration=2:size=64x48:rate=25 -g 10 -pix_fmt yuv420p '" +
            path("made.mp4") + "'");
    if (HasFatalFailure()) return;
    const std::string baseline = fileBytes(files / "baseline.jpg");
    const std::string avi = fileBytes(files / "made.avi");
    const std::string mp4 = fileBytes(files / "made.mp4");
    writeFileBytes(files / "cut at half.avi", avi.substr(0, avi.size() / 2));
    // A photo's detail (a flat colour holds too little data for its size).
    runTool("ffmpeg -v error -nostdin -y -f lavfi -i testsrc=size=256x192 -frames:v 1 '" + path("photo.ppm") + "'");
    runTool("cjpeg -outfile '" + path("photo.jpg") + "' '" + path("photo.ppm") + "'");
    if (HasFatalFailure()) return;
    const std::string photo = fileBytes(files / "photo.jpg");
    writeFileBytes(files / "cut at half.jpg", photo.substr(0, photo.size() / 2));
    writeFileBytes(files / "movie lost.mp4", mp4.substr(0, mp4.size() * 6 / 10));  // its movie box was last
    writeFileBytes(files / "notes.jpg", "Shopping: bread, milk, eggs.\n");
    writeFileBytes(files / "empty movie.mp4", std::string("\0\0\0\x10" "ftypisom\0\0\0\0", 16) +
                                                  std::string("\0\0\0\x10moov\0\0\0\x08" "free", 16) + "Dear Ann, ...\n");
    writeFileBytes(files / "65500 a side.jpg", jpegDeclaring(baseline, 65500, 65500, 8, 0));
    writeFileBytes(files / "65535 a side.jpg", jpegDeclaring(baseline, 65535, 65535, 8, 0));
    // A PNG whose image data no longer matches its checksum.
    runTool("ffmpeg -v error -nostdin -y -f lavfi -i testsrc=size=256x192 -frames:v 1 '" + path("made.png") + "'");
    if (HasFatalFailure()) return;
    std::string damaged = fileBytes(files / "made.png");
    const std::size_t data = damaged.find("IDAT");
    ASSERT_NE(data, std::string::npos);
    for (std::size_t at = data + 40; at < data + 80; ++at) damaged[at] = static_cast<char>(damaged[at] ^ 0x5A);
    writeFileBytes(files / "damaged.png", damaged);

    const std::vector<Refused> table{
        {"cut at half.avi", ""},
        {"cut at half.jpg", ""},  // drawn as far as it holds, the rest grey
        {"movie lost.mp4", "Damaged or cut short: no picture can be made of it."},
        {"notes.jpg", "The file's content is not a picture or video."},
        {"empty movie.mp4", "The file's content is not a picture or video."},
        {"65500 a side.jpg", "Too large to picture: a JPEG image over 1000 megapixels."},
        {"65535 a side.jpg", "Too large to picture: a JPEG image over 1000 megapixels."},
        {"damaged.png", "Damaged or cut short: no picture can be made of it."},
    };
    QtThumbnailProvider::Options options;
    options.executor = executor;
    options.cacheRoot = QString::fromStdString((files / "no-cache").string());
    options.pictureWorkers = workers;
    // The thumbnailer: ffmpeg's first frame, or none when it plays nothing.
    options.videoThumbnails = [this](const QString& video, int) {
        const std::string frame = (files / "frame.png").string();
        std::filesystem::remove(frame);
        const std::string command = "ffmpeg -v quiet -nostdin -y -i '" + video.toStdString() + "' -frames:v 1 '" + frame + "'";
        return std::system(command.c_str()) == 0 ? QImage(QString::fromStdString(frame)) : QImage();
    };
    auto source = std::make_shared<FakeUploadDataSource>();
    source->provider = std::make_shared<QtThumbnailProvider>(options);
    source->sectionLabels = {"UPLOADING"};
    source->sections.emplace_back();
    for (const auto& file : table) source->sections[0].push_back(FakeUploadDataSource::tile(path(file.name)));
    pane->resize(800, 900);
    show(source);
    dwell();
    executor->runAll();
    settle();
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i].name);
        const auto* content = grid().visibleContent(UploadIndexPath{0, static_cast<int>(i)});
        ASSERT_NE(content, nullptr);
        EXPECT_EQ(grid().isThumbnailMissing(*content->asset), *table[i].why != '\0');
        EXPECT_EQ(grid().whyNoPicture(*content).toStdString(), table[i].why);
    }
}

}  // namespace
}  // namespace tolvane::test
