#include "shell/upload_pane/qt_thumbnail_provider.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "support/hand_run_executor.h"
#include "picture_test_kit.h"
#include "support/media_bytes.h"
#include "support/temp_dir.h"
#include "upload_pane_fixture.h"
#include "vision/fixtures/picture_files.h"
#include "vision/worker/picture_worker_pool.h"

namespace tolvane::test {
namespace {

using shell::QtThumbnailImage;
using shell::QtThumbnailProvider;

QString qpath(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

void writeImage(const std::filesystem::path& path, QSize size, QColor colour, const char* format) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(qpath(path), format));
}

std::uint32_t crc32(const QByteArray& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void appendChunk(QByteArray& png, const QByteArray& type, const QByteArray& data) {
    for (int shift = 24; shift >= 0; shift -= 8) png.append(char((quint32(data.size()) >> shift) & 0xFF));
    const QByteArray chunk = type + data;
    png.append(chunk);
    const auto crc = crc32(chunk);
    for (int shift = 24; shift >= 0; shift -= 8) png.append(char((crc >> shift) & 0xFF));
}

// A PNG as the thumbnail cache holds it: the texts right after the header.
// (Qt's writer cannot write keys with "::" in them.)
void writeThumbnailPNG(const std::filesystem::path& path, QColor colour, const QString& uri, qint64 mtime,
                       QSize size = {128, 96}) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "png"));
    const qsizetype afterHeader = 8 + 12 + 13;
    QByteArray png = encoded.left(afterHeader);
    appendChunk(png, "tEXt", "Thumb::URI" + QByteArray(1, '\0') + uri.toUtf8());
    appendChunk(png, "tEXt", "Thumb::MTime" + QByteArray(1, '\0') + QByteArray::number(mtime));
    png.append(encoded.mid(afterHeader));
    QFile file(qpath(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(png);
}

// A PNG whose header claims `width` x `height` and that holds nothing else.
void writeHugePNGHeader(const std::filesystem::path& path, quint32 width, quint32 height) {
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray chunk("IHDR");
    for (quint32 value : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) chunk.append(char((value >> shift) & 0xFF));
    }
    chunk.append(char(8)).append(char(2)).append(char(0)).append(char(0)).append(char(0));
    png.append(QByteArray("\0\0\0\x0d", 4)).append(chunk);
    const auto crc = crc32(chunk);
    for (int shift = 24; shift >= 0; shift -= 8) png.append(char((crc >> shift) & 0xFF));
    QFile file(qpath(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(png);
}

class QtThumbnailProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        shellTestApplication();
        mainQueue().adoptCurrentThread();
        std::filesystem::create_directories(cacheRoot.path() / "normal");
        std::filesystem::create_directories(cacheRoot.path() / "large");
        auto options = providerOptions();
        provider = std::make_unique<QtThumbnailProvider>(options);
    }
    // Over the test's executor and cache, decoding in a picture worker of its own.
    QtThumbnailProvider::Options providerOptions() {
        QtThumbnailProvider::Options options;
        options.executor = executor;
        options.cacheRoot = qpath(cacheRoot.path());
        if (!workers) {
            workers = testPictureWorkers();
        }
        options.pictureWorkers = workers;
        return options;
    }
    void TearDown() override {
        provider.reset();
        executor->runAll();
        mainQueue().runPending();
    }

    // Asks and runs the work; answers what the completion got (and whether it came).
    std::pair<bool, std::shared_ptr<const ThumbnailImage>> make(const std::filesystem::path& file, int size = 128) {
        bool answered = false;
        std::shared_ptr<const ThumbnailImage> result;
        provider->requestThumbnail(FakeUploadDataSource::asset(file.string()), size,
                                   [&](std::shared_ptr<const ThumbnailImage> image) {
                                       answered = true;
                                       result = std::move(image);
                                   });
        executor->runAll();
        mainQueue().runPending();
        return {answered, result};
    }
    // No pixels, and the sentence the tile says of why (empty when it has a picture).
    static QString whyNone(const std::shared_ptr<const ThumbnailImage>& image) {
        const auto* made = dynamic_cast<const QtThumbnailImage*>(image.get());
        if (!made || !made->image().isNull()) return {};
        return made->whyNoPicture();
    }
    static QImage imageOf(const std::shared_ptr<const ThumbnailImage>& image) {
        return dynamic_cast<const QtThumbnailImage&>(*image).image();
    }
    // A cached thumbnail as file managers write it.
    void writeCached(const std::filesystem::path& file, const char* folder, QColor colour, QString uri = {},
                     std::optional<qint64> mtime = {}) {
        if (uri.isEmpty()) uri = shell::fileURIOf(qpath(file));
        const qint64 stamp = mtime.value_or(QFileInfo(qpath(file)).lastModified().toSecsSinceEpoch());
        const auto target = cacheRoot.path() / folder / (shell::thumbnailCacheName(uri) + ".png").toStdString();
        // As file managers size them: 128 or 256 on the longer side, 4:3 here.
        const int longer = std::string_view(folder) == "large" ? 256 : 128;
        writeThumbnailPNG(target, colour, uri, stamp, {longer, longer * 3 / 4});
    }

    TempDir files;
    TempDir cacheRoot;
    std::shared_ptr<HandRunExecutor> executor = std::make_shared<HandRunExecutor>();
    std::shared_ptr<vision::worker::PictureWorkerPool> workers;
    std::unique_ptr<QtThumbnailProvider> provider;
};

TEST_F(QtThumbnailProviderTest, JPEGAndPNGAreDecodedAtTheAskedSize) {
    struct Case {
        const char* name;
        const char* format;
        QSize size;
        QSize expected;
    };
    // The tile shows the centre square: the shorter side fills it.
    const Case cases[] = {
        {"wide.jpg", "jpg", {800, 600}, {170, 128}},
        {"tall.png", "png", {300, 1200}, {128, 512}},
        {"small.png", "png", {40, 30}, {40, 30}},  // never enlarged
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeImage(files / c.name, c.size, QColor(220, 10, 10), c.format);
        auto [answered, image] = make(files / c.name);
        ASSERT_TRUE(answered);
        ASSERT_TRUE(image);
        EXPECT_EQ(imageOf(image).size(), c.expected);
        const QColor centre = imageOf(image).pixelColor(c.expected.width() / 2, c.expected.height() / 2);
        EXPECT_NEAR(centre.red(), 220, 8);
        EXPECT_NEAR(centre.green(), 10, 8);
    }
}

// A file that takes its decoder down (an abort inside a library, an
// allocation without end, a HEIF the fuzzers found asking gigabytes of
// libheif) shows the missing-thumbnail mark; this process goes on and so do
// the next tiles. The faults are the picture worker's test faults, asked
// for by file name.
TEST_F(QtThumbnailProviderTest, AFileThatStopsItsDecoderFailsItsTileOnly) {
    ::setenv("TOLVANE_PICTURE_WORKER_TEST_FAULTS", "1", 1);
    writeImage(files / "next.jpg", {400, 300}, Qt::red, "jpg");
    for (const char* name : {"photo.worker-crash", "photo.worker-allocate"}) {
        writeImage(files / name, {400, 300}, Qt::red, "jpg");
    }
    const auto hostile = std::filesystem::path(TOLVANE_SOURCE_DIR) / "tests/vision/fixtures/hostile";
    for (const auto& file : {files / "photo.worker-crash", files / "photo.worker-allocate",
                             hostile / "heif-allocates-gigabytes.heic"}) {
        SCOPED_TRACE(file.filename().string());
        auto [answered, image] = make(file);
        EXPECT_TRUE(answered);
        EXPECT_FALSE(whyNone(image).isEmpty());
        EXPECT_TRUE(make(files / "next.jpg", 64 + int(file.filename().string().size())).second);
    }
    const auto started = workers->startedWorkers();
    EXPECT_GE(started, 3u);
    // Its tile coming back asks again: answered failed without a worker.
    auto [answered, image] = make(files / "photo.worker-crash");
    EXPECT_TRUE(answered);
    EXPECT_EQ(whyNone(image), "Damaged or cut short: no picture can be made of it.");
    EXPECT_EQ(workers->startedWorkers(), started);
    ::unsetenv("TOLVANE_PICTURE_WORKER_TEST_FAULTS");
}

TEST_F(QtThumbnailProviderTest, AFileThatIsNoPictureAnswersNull) {
    std::ofstream(files / "broken.jpg") << "\xFF\xD8\xFF\xE0 not really a JPEG";
    std::ofstream(files / "empty.png");
    // Text that happens to read as a tiny bitmap in a format no camera writes.
    std::ofstream(files / "notes.png") << "P1\n2 2\n0 1\n1 0\n";
    // Cut short: drawn as far as it holds, the rest grey (below).
    writeImage(files / "whole.jpg", {400, 300}, Qt::red, "jpg");
    std::filesystem::copy_file(files / "whole.jpg", files / "cut.jpg");
    std::filesystem::resize_file(files / "cut.jpg", std::filesystem::file_size(files / "whole.jpg") / 2);
    const std::vector<std::pair<const char*, QString>> cases{
        {"broken.jpg", "Damaged or cut short: no picture can be made of it."},
        {"empty.png", "The file's content is not a picture or video."},
        {"gone.jpg", "The file cannot be read."},
        {"notes.png", "The file's content is not a picture or video."},
    };
    for (const auto& [name, why] : cases) {
        SCOPED_TRACE(name);
        auto [answered, image] = make(files / name);
        EXPECT_TRUE(answered);
        EXPECT_EQ(whyNone(image), why);
    }
    // A photo cut short is pictured as image viewers show it: its top as it
    // was, the rest grey.
    auto [answered, cut] = make(files / "cut.jpg");
    EXPECT_TRUE(answered);
    ASSERT_TRUE(cut);
    const QImage drawn = imageOf(cut);
    EXPECT_GT(drawn.pixelColor(drawn.width() / 2, 2).red(), 200);
    const QColor bottom = drawn.pixelColor(drawn.width() / 2, drawn.height() - 3);
    EXPECT_NEAR(bottom.red(), 128, 8);
    EXPECT_NEAR(bottom.green(), 128, 8);
    EXPECT_NEAR(bottom.blue(), 128, 8);
}

TEST_F(QtThumbnailProviderTest, AHugeDeclaredSizeIsRefusedBeforeDecoding) {
    writeHugePNGHeader(files / "huge.png", 60'000, 60'000);
    auto [answered, image] = make(files / "huge.png");
    EXPECT_TRUE(answered);
    EXPECT_EQ(whyNone(image), "Too large to picture: a PNG image over 1000 megapixels.");
    // The bound is the declared size, whatever the file's length: a small
    // real picture over a lowered bound is refused too, and read under it.
    writeImage(files / "real.png", {200, 200}, Qt::red, "png");
    writeImage(files / "real.jpg", {200, 200}, Qt::red, "jpg");
    shell::ThumbnailDecodingLimits tight;
    tight.maxStreamedDecodePixels = 200 * 200 - 1;
    EXPECT_TRUE(shell::decodeScaledThumbnail(qpath(files / "real.png"), 128, tight).isNull());
    EXPECT_FALSE(shell::decodeScaledThumbnail(qpath(files / "real.png"), 128).isNull());
    // A JPEG is scaled while decoding, so it is held to the larger bound.
    EXPECT_FALSE(shell::decodeScaledThumbnail(qpath(files / "real.jpg"), 128, tight).isNull());
    tight.maxScaledDecodePixels = 200 * 200 - 1;
    EXPECT_TRUE(shell::decodeScaledThumbnail(qpath(files / "real.jpg"), 128, tight).isNull());
}

TEST_F(QtThumbnailProviderTest, ScreenshotsPanoramasAndScansOfAnyRealSizeGetThumbnails) {
    // PNG and TIFF are read a row, strip or tile at a time and averaged down
    // to the tile as they stream, so no real picture is too large to show.
    const Rgb red{220, 30, 40};
    const Rgb blue{30, 60, 200};
    writeTwoColourPng(files / "screenshot.png", 5120, 2880, red, blue);
    writeTwoColourPng(files / "panorama.png", 8000, 2000, red, blue);
    writeTwoColourPng(files / "scan.png", 10000, 10000, red, blue);
    writeTwoColourTiff(files / "scan.tif", 10000, 10000, red, blue);
    ASSERT_LT(std::filesystem::file_size(files / "scan.png"), 1u << 20);
    struct Case {
        const char* name;
        int width;  // of the tile's picture, whose shorter side is the tile's
    };
    const Case cases[] = {{"screenshot.png", 128 * 5120 / 2880}, {"panorama.png", 512}, {"scan.png", 128}, {"scan.tif", 128}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [answered, thumbnail] = make(files / c.name);
        ASSERT_TRUE(answered);
        ASSERT_TRUE(thumbnail);
        const QImage image = imageOf(thumbnail);
        EXPECT_EQ(image.height(), 128);
        // Within the one pixel the reduction's last, partial box may add.
        EXPECT_NEAR(image.width(), c.width, c.width / 100 + 1);
        const QColor left = image.pixelColor(image.width() / 4, image.height() / 2);
        const QColor right = image.pixelColor(image.width() * 3 / 4, image.height() / 2);
        EXPECT_NEAR(left.red(), red.red, 8);
        EXPECT_NEAR(left.blue(), red.blue, 8);
        EXPECT_NEAR(right.red(), blue.red, 8);
        EXPECT_NEAR(right.blue(), blue.blue, 8);
    }
}

// A phone's 200-megapixel photo gets its tile from a worker of 256 MiB:
// decoded at an eighth while it is read, never whole.
TEST_F(QtThumbnailProviderTest, APhonesTwoHundredMegapixelPhotoGetsItsThumbnail) {
    writeTwoColourJpeg(files / "phone.jpg", 16320, 12240, {220, 20, 30}, {30, 60, 200});
    auto [answered, image] = make(files / "phone.jpg", 128);
    ASSERT_TRUE(answered);
    ASSERT_TRUE(image);
    const QImage picture = imageOf(image);
    EXPECT_EQ(picture.height(), 128);
    EXPECT_GT(picture.pixelColor(4, 64).red(), 180);
    EXPECT_GT(picture.pixelColor(picture.width() - 4, 64).blue(), 160);
}

TEST_F(QtThumbnailProviderTest, OnlyRegularFilesAreOpened) {
    // A FIFO with a whole picture waiting in it and a writer holding it
    // open: a reader that opened it would decode the picture (and with no
    // writer, wait at the open for ever).
    const auto fifo = files / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    writeImage(files / "real.png", {64, 48}, Qt::red, "png");
    QFile real(qpath(files / "real.png"));
    ASSERT_TRUE(real.open(QIODevice::ReadOnly));
    const QByteArray bytes = real.readAll();
    ASSERT_LT(bytes.size(), 60 * 1024) << "fits the pipe's buffer";
    const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, bytes.constData(), std::size_t(bytes.size())), ssize_t(bytes.size()));
    auto [answered, image] = make(fifo);
    ::close(writer);
    EXPECT_TRUE(answered);
    EXPECT_EQ(whyNone(image), "The file cannot be read.");
    // A link to a regular file is that file.
    std::filesystem::create_symlink("real.png", files / "link.png");
    EXPECT_EQ(shell::decodeScaledThumbnail(qpath(files / "link.png"), 128).size(), QSize(64, 48));
}

TEST_F(QtThumbnailProviderTest, TheSharedThumbnailCacheIsUsedOnlyWhileItMatchesTheFile) {
    writeImage(files / "a.jpg", {400, 300}, Qt::red, "jpg");
    const QColor fromCache(10, 200, 10);
    struct Case {
        const char* name;
        std::function<void()> write;
        bool cached;
        int asked = 96;
    };
    const qint64 mtime = QFileInfo(qpath(files / "a.jpg")).lastModified().toSecsSinceEpoch();
    const Case cases[] = {
        {"normal", [&] { writeCached(files / "a.jpg", "normal", fromCache); }, true},
        {"large", [&] { writeCached(files / "a.jpg", "large", fromCache); }, true, 128},
        // 128 x 96 would fill a 128 tile only scaled up, blurred.
        {"normal, short of the tile", [&] { writeCached(files / "a.jpg", "normal", fromCache); }, false, 128},
        {"older version", [&] { writeCached(files / "a.jpg", "normal", fromCache, {}, mtime - 60); }, false},
        {"another file's", [&] {
             // Stored under this file's name, yet naming another file.
             const QString uri = shell::fileURIOf(qpath(files / "a.jpg"));
             writeThumbnailPNG(cacheRoot.path() / "normal" / (shell::thumbnailCacheName(uri) + ".png").toStdString(),
                               fromCache, shell::fileURIOf(qpath(files / "b.jpg")), mtime);
         }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(cacheRoot.path() / "normal");
        std::filesystem::remove_all(cacheRoot.path() / "large");
        std::filesystem::create_directories(cacheRoot.path() / "normal");
        std::filesystem::create_directories(cacheRoot.path() / "large");
        c.write();
        // A fresh provider, so its own cache does not answer.
        auto options = providerOptions();
        provider = std::make_unique<QtThumbnailProvider>(options);
        auto [answered, image] = make(files / "a.jpg", c.asked);
        ASSERT_TRUE(image);
        EXPECT_EQ(std::min(imageOf(image).width(), imageOf(image).height()), c.asked);
        const QColor centre = imageOf(image).pixelColor(imageOf(image).width() / 2, imageOf(image).height() / 2);
        EXPECT_EQ(centre.green() > 150, c.cached) << centre.name().toStdString();
    }
}

TEST_F(QtThumbnailProviderTest, CancellingDropsPendingWorkAndItsCompletions) {
    writeImage(files / "a.jpg", {100, 100}, Qt::red, "jpg");
    int answers = 0;
    const auto asset = FakeUploadDataSource::asset((files / "a.jpg").string());
    provider->requestThumbnail(asset, 128, [&](auto) { ++answers; });
    provider->requestThumbnail(FakeUploadDataSource::asset((files / "a.jpg").string()), 128, [&](auto) { ++answers; });
    EXPECT_EQ(executor->tasks.size(), 1u);  // equal assets share one piece of work
    EXPECT_EQ(provider->pendingCount(), 1u);
    provider->cancelThumbnail(*FakeUploadDataSource::asset((files / "a.jpg").string()));
    EXPECT_EQ(provider->pendingCount(), 0u);
    executor->runAll();
    mainQueue().runPending();
    EXPECT_EQ(answers, 0);
    EXPECT_EQ(provider->cachedBytes(), 0);

    // Asked again, it is made afresh and answered once per request.
    provider->requestThumbnail(asset, 128, [&](auto image) { answers += image ? 1 : 100; });
    executor->runAll();
    mainQueue().runPending();
    EXPECT_EQ(answers, 1);
}

TEST_F(QtThumbnailProviderTest, ACachedThumbnailIsAnsweredOnTheMainQueueWithoutWork) {
    writeImage(files / "a.jpg", {200, 100}, Qt::red, "jpg");
    ASSERT_TRUE(make(files / "a.jpg").second);
    bool answered = false;
    provider->requestThumbnail(FakeUploadDataSource::asset((files / "a.jpg").string()), 128, [&](auto image) {
        answered = image != nullptr;
    });
    EXPECT_TRUE(executor->tasks.empty());
    EXPECT_FALSE(answered);  // not inside the request
    mainQueue().runPending();
    EXPECT_TRUE(answered);
}

TEST_F(QtThumbnailProviderTest, TheCacheIsBoundedByTheBytesItHolds) {
    auto options = providerOptions();
    options.cacheCostLimitBytes = 3 * 128 * 128 * 4;  // three square thumbnails
    provider = std::make_unique<QtThumbnailProvider>(options);
    for (int i = 0; i < 8; ++i) {
        const auto file = files / ("p" + std::to_string(i) + ".png");
        writeImage(file, {256, 256}, QColor(i * 30, 0, 0), "png");
        ASSERT_TRUE(make(file).second);
        EXPECT_LE(provider->cachedBytes(), options.cacheCostLimitBytes);
    }
    EXPECT_EQ(provider->cachedBytes(), 3 * 128 * 128 * 4);
    // The latest is still cached (no work), the first was let go (work again).
    provider->requestThumbnail(FakeUploadDataSource::asset((files / "p7.png").string()), 128, [](auto) {});
    EXPECT_TRUE(executor->tasks.empty());
    provider->requestThumbnail(FakeUploadDataSource::asset((files / "p0.png").string()), 128, [](auto) {});
    EXPECT_EQ(executor->tasks.size(), 1u);
}

TEST_F(QtThumbnailProviderTest, TheCacheHoldsAFewScreensOfSmallPicturesNotEveryFileADrainShowed) {
    // A drain moves every file's tile through the view: small pictures far
    // under the byte bound pile up unless the number is bounded too.
    auto options = providerOptions();
    options.cacheCountLimit = 3;
    provider = std::make_unique<QtThumbnailProvider>(options);
    for (int i = 0; i < 8; ++i) {
        const auto file = files / ("s" + std::to_string(i) + ".png");
        writeImage(file, {64, 64}, QColor(0, i * 30, 0), "png");
        ASSERT_TRUE(make(file, 64).second);
        EXPECT_LE(provider->cachedCount(), 3u);
    }
    EXPECT_EQ(provider->cachedCount(), 3u);
    provider->requestThumbnail(FakeUploadDataSource::asset((files / "s7.png").string()), 64, [](auto) {});
    EXPECT_TRUE(executor->tasks.empty()) << "the latest is still cached";
    provider->requestThumbnail(FakeUploadDataSource::asset((files / "s4.png").string()), 64, [](auto) {});
    EXPECT_EQ(executor->tasks.size(), 1u) << "the oldest beyond the bound was let go";
}

TEST_F(QtThumbnailProviderTest, RawAndHeicFilesShowTheirPictureUpright) {
    // A camera's DNG turned a quarter (orientation 6) with a blue preview
    // of 320 x 240 beside its mosaic.
    DngPicture camera;
    camera.rawWidth = 640;
    camera.rawHeight = 480;
    camera.previewJpeg = jpegBytes(320, 240, {20, 40, 210});
    camera.orientation = 6;
    writeDng(files / "camera.dng", camera);
    auto [rawAnswered, raw] = make(files / "camera.dng");
    ASSERT_TRUE(raw);
    EXPECT_EQ(imageOf(raw).size(), QSize(128, 170));  // upright: taller than wide
    const QColor rawCentre = imageOf(raw).pixelColor(64, 85);
    EXPECT_NEAR(rawCentre.blue(), 210, 12);
    EXPECT_NEAR(rawCentre.red(), 20, 12);

    if (!canWriteHeic()) GTEST_SKIP() << "libheif here has no HEVC encoder to make the HEIC with";
    ASSERT_TRUE(writeHeic(files / "phone.heic", 640, 480, {200, 30, 30}));
    auto [heicAnswered, heic] = make(files / "phone.heic");
    ASSERT_TRUE(heic);
    EXPECT_EQ(imageOf(heic).size(), QSize(170, 128));
    const QColor heicCentre = imageOf(heic).pixelColor(85, 64);
    EXPECT_NEAR(heicCentre.red(), 200, 16);
    EXPECT_NEAR(heicCentre.blue(), 30, 16);
}

TEST_F(QtThumbnailProviderTest, AJpegIsTurnedUprightAsItsExifSays) {
    // Stored 300 x 200, left half red: turned a quarter clockwise
    // (orientation 6) it stands 200 x 300 with red on top.
    QImage stored(300, 200, QImage::Format_RGB32);
    stored.fill(Qt::blue);
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 150; ++x) stored.setPixelColor(x, y, Qt::red);
    }
    QImageWriter writer(qpath(files / "turned.jpg"), "jpg");
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(writer.write(stored));
    auto [answered, image] = make(files / "turned.jpg");
    ASSERT_TRUE(image);
    EXPECT_EQ(imageOf(image).size(), QSize(128, 192));
    EXPECT_GT(imageOf(image).pixelColor(64, 40).red(), 200);
    EXPECT_GT(imageOf(image).pixelColor(64, 150).blue(), 200);
}

TEST_F(QtThumbnailProviderTest, AVideosPictureComesFromItsOwnSource) {
    writeFileBytes(files / "clip.mp4", mediaBytes("clip.mp4", "frames"));
    // Without a source for videos: the desktop's thumbnailer, which reads
    // MP4 but no frames of these: the mark, and why.
    EXPECT_EQ(whyNone(make(files / "clip.mp4").second), "The video thumbnailer on this computer made no picture of it.");
    QStringList asked;
    auto options = providerOptions();
    options.videoThumbnails = [&asked](const QString& path, int pixelSize) {
        asked << QString("%1 at %2").arg(QFileInfo(path).fileName()).arg(pixelSize);
        QImage frame(400, 300, QImage::Format_RGB32);
        frame.fill(Qt::green);
        return frame;
    };
    provider = std::make_unique<QtThumbnailProvider>(options);
    auto [answered, image] = make(files / "clip.mp4");
    ASSERT_TRUE(image);
    EXPECT_EQ(imageOf(image).size(), QSize(170, 128));
    EXPECT_EQ(asked, QStringList{"clip.mp4 at 128"});
    // Pictures are never sent there.
    writeImage(files / "still.jpg", {64, 48}, Qt::red, "jpg");
    ASSERT_TRUE(make(files / "still.jpg").second);
    EXPECT_EQ(asked.size(), 1);
}

// Through the pane: a file that cannot be pictured shows the mark.
TEST_F(UploadPaneTest, ACorruptFileShowsTheMissingThumbnailMark) {
    TempDir files;
    writeImage(files / "good.jpg", {300, 200}, QColor(0, 0, 230), "jpg");
    std::ofstream(files / "bad.jpg") << "garbage";
    auto executor = std::make_shared<HandRunExecutor>();
    QtThumbnailProvider::Options options;
    options.executor = executor;
    options.cacheRoot = qpath(files / "no-cache");
    auto source = std::make_shared<FakeUploadDataSource>();
    source->provider = std::make_shared<QtThumbnailProvider>(options);
    source->sectionLabels = {"UPLOADING"};
    source->sections = {{FakeUploadDataSource::tile((files / "good.jpg").string()),
                         FakeUploadDataSource::tile((files / "bad.jpg").string())}};
    show(source);
    dwell();
    executor->runAll();
    settle();
    EXPECT_TRUE(grid().hasThumbnail(*source->sections[0][0].asset));
    EXPECT_TRUE(grid().isThumbnailMissing(*source->sections[0][1].asset));
    const QColor good = colourAt(grid().tileViewportRect({0, 0}).center() - QPoint(0, 20));
    EXPECT_NEAR(good.blue(), 230, 10);
}

}  // namespace
}  // namespace tolvane::test
