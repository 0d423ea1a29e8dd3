// The picture workers' pool over the build tree's tolvane-decoder: pixels
// and tags of every kind come back as the decoder in this process gives
// them, from inside the worker's system-call filter; a worker that crashes,
// runs out of its limits or overruns its deadline without working
// meanwhile (then in a new worker as well) costs its one file, which is not
// tried again until it changes, while this process and the files after it
// go on; one stopped or killed from outside costs nothing; a call outside the
// filter ends the worker (its file tried once more in a new one: the
// allow-list may miss a call a good photo needs, once); a reply far larger than asked is never copied. Workers end once the pool has been
// idle for its idle time, and the next request starts one again. The faults are the worker's own
// test faults (programs/decoder/test_faults.h), asked for by file name.
#include "vision/worker/picture_worker_pool.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "platform/clock.h"
#include "platform/executor.h"
#include "support/temp_dir.h"
#include "vision/exif_properties.h"
#include "vision/fixtures/picture_files.h"
#include "vision/test_images.h"

namespace tolvane::vision::worker {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// Files the fuzzers found (tests/fuzz/), kept as they were found.
const std::filesystem::path kHostileFiles = TOLVANE_SOURCE_DIR "/tests/vision/fixtures/hostile";

// The workers this test starts act on the fault names.
class WorkerFaults {
public:
    WorkerFaults() { ::setenv("TOLVANE_PICTURE_WORKER_TEST_FAULTS", "1", 1); }
    ~WorkerFaults() { ::unsetenv("TOLVANE_PICTURE_WORKER_TEST_FAULTS"); }
};

PictureWorkerPool::Options oneWorker(Clock* clock = nullptr) {
    PictureWorkerPool::Options options;
    options.workers = 1;
    options.clock = clock;
    options.worker.addressSpaceBytes = 512ull << 20;
    return options;
}

PreviewRequest thumbnailRequest() {
    PreviewRequest request;
    request.shorterSideAtLeast = 32;
    return request;
}

std::variant<PreviewError, PreviewImage> decodeThrough(PictureWorkers& workers, const std::filesystem::path& file,
                                                       const PreviewRequest& request = thumbnailRequest()) {
    PreviewImage image;
    auto decoded = workers.decodeInto(file, request, [&](int width, int height, int channels) {
        const std::size_t stride = std::size_t(width) * std::size_t(channels);
        image.pixels.assign(stride * std::size_t(height), 0);
        return PixelTarget{image.pixels.data(), stride};
    });
    if (auto* error = std::get_if<PreviewError>(&decoded)) return *error;
    image.info = std::get<PreviewInfo>(decoded);
    return image;
}

bool decodes(PictureWorkers& workers, const std::filesystem::path& file) {
    return std::holds_alternative<PreviewImage>(decodeThrough(workers, file));
}

// The tolvane-decoder processes this process started and has not reaped.
std::set<pid_t> decoderChildren() {
    std::set<pid_t> children;
    const std::string parent = std::to_string(::getpid());
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream status(entry.path() / "status");
        std::string line, command;
        bool child = false;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0) command = line.substr(line.find_first_not_of(" \t", 5));
            if (line.rfind("PPid:", 0) == 0) child = line.substr(line.find_first_not_of(" \t", 5)) == parent;
        }
        if (child && command == "tolvane-decoder") children.insert(std::stoi(name));
    }
    return children;
}

bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The processor time the child `pid` has used so far (zero once it is gone).
std::chrono::nanoseconds processorTimeOf(pid_t pid) {
    clockid_t clock{};
    timespec used{};
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &used) != 0) return {};
    return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

// A request that holds its worker until let go: its pixels' allocation
// waits (the pool copies them while the worker is still leased).
class HeldRequest {
public:
    HeldRequest(PictureWorkers& workers, std::filesystem::path file) {
        thread_ = std::thread([this, &workers, file = std::move(file)] {
            std::vector<std::uint8_t> pixels;
            bool held = false;
            const auto decoded = workers.decodeInto(file, thumbnailRequest(), [&](int width, int height, int channels) {
                held = true;
                holding_.set_value();
                letGo_.get_future().wait();
                pixels.assign(std::size_t(width) * std::size_t(height) * std::size_t(channels), 0);
                return PixelTarget{pixels.data(), std::size_t(width) * std::size_t(channels)};
            });
            decoded_ = std::holds_alternative<PreviewInfo>(decoded);
            if (!held) holding_.set_value();  // it failed before: nothing to wait for
        });
        holding_.get_future().wait();
    }
    // Lets the request finish; whether it decoded.
    bool finish() {
        if (thread_.joinable()) {
            letGo_.set_value();
            thread_.join();
        }
        return decoded_;
    }
    ~HeldRequest() { finish(); }

private:
    std::promise<void> holding_, letGo_;
    bool decoded_ = false;
    std::thread thread_;
};

void writeJpeg(const std::filesystem::path& file, int width = 96, int height = 64) {
    test::writeFileBytes(file, test::jpegBytes(width, height, {200, 40, 10}, 90, {10, 40, 200}, 8));
}

// How much of the workers' pixel memory this process has mapped, in KiB.
std::size_t mappedPixelMemoryKiB() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    std::size_t kib = 0;
    while (std::getline(maps, line)) {
        if (line.find("tolvane-pixels") == std::string::npos) continue;
        const auto dash = line.find('-');
        const auto start = std::stoull(line.substr(0, dash), nullptr, 16);
        const auto end = std::stoull(line.substr(dash + 1, line.find(' ') - dash - 1), nullptr, 16);
        kib += (end - start) / 1024;
    }
    return kib;
}

// A picture's pages, once read through a mapping, stay resident in this
// process as long as the mapping does: a large picture would weigh on it
// for as long as its worker lives. The memory is mapped for the copy only.
TEST(PictureWorkerPool, NoPixelMemoryOfAWorkerStaysMappedOnceThePictureIsCopied) {
    test::TempDir dir;
    writeJpeg(dir / "large.jpg", 1200, 900);
    PictureWorkerPool pool(oneWorker());
    std::size_t mappedWhileCopying = 0;
    PreviewRequest fullSize;
    std::vector<std::uint8_t> pixels;
    const auto decoded = pool.decodeInto(dir / "large.jpg", fullSize, [&](int width, int height, int channels) {
        mappedWhileCopying = mappedPixelMemoryKiB();
        pixels.assign(std::size_t(width) * std::size_t(height) * std::size_t(channels), 0);
        return PixelTarget{pixels.data(), std::size_t(width) * std::size_t(channels)};
    });
    ASSERT_TRUE(std::holds_alternative<PreviewInfo>(decoded));
    EXPECT_GE(mappedWhileCopying, std::size_t(1200) * 900 * 3 / 1024) << "the copy reads the worker's memory";
    EXPECT_EQ(pool.liveWorkers(), 1u);
    EXPECT_EQ(mappedPixelMemoryKiB(), 0u);
    ASSERT_TRUE(decodes(pool, dir / "large.jpg"));  // mapped again for the next picture
    EXPECT_EQ(mappedPixelMemoryKiB(), 0u);
}

// The shared memory's pages resident in the worker `pid`, in KiB (its
// RssShmem: the worker maps nothing else shared).
std::size_t residentSharedKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("RssShmem:", 0) == 0) return std::stoull(line.substr(9));
    }
    return 0;
}

// A worker keeps its shared memory for the next picture, but once no
// request is under way its pages go back: a worker waiting out the idle
// time held the last picture it decoded, in full, for as long.
TEST(PictureWorkerPool, TheWorkersPixelPagesGoBackOnceNoRequestIsUnderWay) {
    test::TempDir dir;
    writeJpeg(dir / "large.jpg", 1200, 900);
    const auto earlier = decoderChildren();
    PictureWorkerPool pool(oneWorker());
    PreviewRequest fullSize;
    std::size_t residentWhileCopying = 0;
    pid_t worker = -1;
    std::vector<std::uint8_t> pixels;
    const auto decoded = pool.decodeInto(dir / "large.jpg", fullSize, [&](int width, int height, int channels) {
        for (const pid_t pid : decoderChildren()) {
            if (!earlier.contains(pid)) worker = pid;
        }
        residentWhileCopying = residentSharedKiB(worker);
        pixels.assign(std::size_t(width) * std::size_t(height) * std::size_t(channels), 0);
        return PixelTarget{pixels.data(), std::size_t(width) * std::size_t(channels)};
    });
    ASSERT_TRUE(std::holds_alternative<PreviewInfo>(decoded));
    ASSERT_GT(worker, 0);
    const std::size_t pictureKiB = std::size_t(1200) * 900 * 3 / 1024;
    EXPECT_GE(residentWhileCopying, pictureKiB) << "the worker wrote the picture there";
    EXPECT_EQ(pool.liveWorkers(), 1u);
    EXPECT_FALSE(processGone(worker));
    EXPECT_LT(residentSharedKiB(worker), pictureKiB / 8);
    // The same worker decodes the next picture into the same memory.
    std::vector<std::uint8_t> again;
    const auto next = pool.decodeInto(dir / "large.jpg", fullSize, [&](int width, int height, int channels) {
        again.assign(std::size_t(width) * std::size_t(height) * std::size_t(channels), 0);
        return PixelTarget{again.data(), std::size_t(width) * std::size_t(channels)};
    });
    ASSERT_TRUE(std::holds_alternative<PreviewInfo>(next));
    EXPECT_EQ(again, pixels);
    EXPECT_EQ(pool.startedWorkers(), 1u);
    EXPECT_LT(residentSharedKiB(worker), pictureKiB / 8);
}

TEST(PictureWorkerPool, PixelsAndTagsComeBackAsThisProcessDecodesThem) {
    test::TempDir dir;
    writeJpeg(dir / "stripes.jpg", 320, 200);
    test::writeGif(dir / "flat.gif", 40, 30, {10, 200, 30});
    ASSERT_TRUE(test::canWriteHeic());
    ASSERT_TRUE(test::writeHeic(dir / "phone.heic", 64, 48, {30, 60, 220}, test::exifWithGps(48.8584, 2.2945, 6)));
    PictureWorkerPool pool(oneWorker());
    for (const char* name : {"stripes.jpg", "flat.gif", "phone.heic"}) {
        SCOPED_TRACE(name);
        const auto there = decodeThrough(pool, dir / name);
        const auto here = decodePreview(dir / name, thumbnailRequest());
        ASSERT_TRUE(std::holds_alternative<PreviewImage>(there));
        ASSERT_TRUE(std::holds_alternative<PreviewImage>(here));
        const auto& a = std::get<PreviewImage>(there);
        const auto& b = std::get<PreviewImage>(here);
        EXPECT_EQ(a.info.width, b.info.width);
        EXPECT_EQ(a.info.height, b.info.height);
        EXPECT_EQ(a.info.channels, b.info.channels);
        EXPECT_EQ(a.info.orientation, b.info.orientation);
        EXPECT_TRUE(a.pixels == b.pixels);
    }
    const auto tags = pool.readProperties(dir / "phone.heic");
    ASSERT_TRUE(tags);
    ASSERT_TRUE(tags->gpsLatitude);
    EXPECT_NEAR(*tags->gpsLatitude, 48.8584, 1e-3);
    EXPECT_EQ(tags->orientation, 6u);
    // A damaged file is the decoder's clean answer, not a stopped worker;
    // a text behind a JPEG's first bytes is no picture, as the content check says.
    std::ofstream(dir / "notes.jpg") << "\xFF\xD8\xFF not a JPEG at all";
    const auto notes = decodeThrough(pool, dir / "notes.jpg");
    ASSERT_TRUE(std::holds_alternative<PreviewError>(notes));
    EXPECT_EQ(std::get<PreviewError>(notes).kind, PreviewErrorKind::notAnImage);
    std::ofstream(dir / "cut.jpg") << "\xFF\xD8\xFF\xE0\x01\x00 cut in its first segment";
    const auto damaged = decodeThrough(pool, dir / "cut.jpg");
    ASSERT_TRUE(std::holds_alternative<PreviewError>(damaged));
    EXPECT_EQ(std::get<PreviewError>(damaged).kind, PreviewErrorKind::damaged);
    EXPECT_EQ(pool.startedWorkers(), 1u);
}

TEST(PictureWorkerPool, AWorkerThatDiesCostsItsFileWhichIsNotTriedAgainUntilItChanges) {
    struct Case {
        const char* name;
        const char* file;
        int cpuSecondsPerRequest;
    };
    const Case cases[] = {
        {"a crash", "photo.worker-crash", 15},
        {"an allocation without end", "photo.worker-allocate", 15},
        {"a loop past its processor time", "photo.worker-loop", 1},
    };
    WorkerFaults faults;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        writeJpeg(dir / "before.jpg");
        writeJpeg(dir / "after.jpg");
        // A picture the decoder reads well: only the fault stops the worker.
        writeJpeg(dir / c.file);
        auto options = oneWorker();
        options.worker.cpuSecondsPerRequest = c.cpuSecondsPerRequest;
        options.worker.addressSpaceBytes = 256ull << 20;
        PictureWorkerPool pool(options);
        EXPECT_TRUE(decodes(pool, dir / "before.jpg"));
        // Its own doing (a crash, a limit): no other worker is tried.
        const auto stopped = decodeThrough(pool, dir / c.file);
        ASSERT_TRUE(std::holds_alternative<PreviewError>(stopped));
        EXPECT_EQ(std::get<PreviewError>(stopped).kind, PreviewErrorKind::damaged);
        EXPECT_EQ(pool.startedWorkers(), 1u);
        EXPECT_TRUE(decodes(pool, dir / "after.jpg"));
        EXPECT_EQ(pool.startedWorkers(), 2u);
        // Answered from the record: no worker sees it again.
        EXPECT_FALSE(decodes(pool, dir / c.file));
        EXPECT_EQ(pool.startedWorkers(), 2u);
        // Changed, it is tried again: it stops that worker, and the next
        // file has a new one.
        writeJpeg(dir / c.file, 100, 64);
        EXPECT_FALSE(decodes(pool, dir / c.file));
        EXPECT_TRUE(decodes(pool, dir / "after.jpg"));
        EXPECT_EQ(pool.startedWorkers(), 3u);
    }
}

// A worker that waits on something that never comes (it uses no processor
// time, so its processor limit never ends it) is killed at its deadline.
TEST(PictureWorkerPool, AWorkerPastItsDeadlineWithoutWorkingIsKilledAndTheNextFileDecoded) {
    WorkerFaults faults;
    test::TempDir dir;
    writeJpeg(dir / "before.jpg");
    writeJpeg(dir / "stuck.worker-hang");
    writeJpeg(dir / "after.jpg");
    ManualClock clock;
    auto options = oneWorker(&clock);
    options.deadline = 5s;
    options.idleTime = 0s;  // its timer would be the alarm waited for below
    PictureWorkerPool pool(options);
    ASSERT_TRUE(decodes(pool, dir / "before.jpg"));  // the worker is up: the next alarm is the request's
    std::optional<std::variant<PreviewError, PreviewImage>> stuck;
    std::thread caller([&] { stuck = decodeThrough(pool, dir / "stuck.worker-hang"); });
    while (clock.pendingAlarms() == 0) std::this_thread::yield();
    clock.advance(5s);
    // Killed, as a stopped worker would be: tried once more in a new worker
    // (once it has started, the alarm is the request's), which is killed at
    // its deadline as well.
    while (pool.startedWorkers() < 2 || clock.pendingAlarms() == 0) std::this_thread::yield();
    clock.advance(5s);
    caller.join();
    ASSERT_TRUE(stuck);
    EXPECT_TRUE(std::holds_alternative<PreviewError>(*stuck));
    EXPECT_TRUE(decodes(pool, dir / "after.jpg"));
    EXPECT_FALSE(decodes(pool, dir / "stuck.worker-hang"));
    EXPECT_EQ(pool.startedWorkers(), 3u);
}

// On a busy machine an ordinary photo can take longer than a deadline in
// wall time while its worker works all along: it is decoded, not blamed.
TEST(PictureWorkerPool, AWorkerStillWorkingAtItsDeadlineIsGivenMoreTime) {
    WorkerFaults faults;
    test::TempDir dir;
    writeJpeg(dir / "before.jpg");
    writeJpeg(dir / "busy.worker-slow.jpg");
    ManualClock clock;
    auto options = oneWorker(&clock);
    options.deadline = 5s;  // a worker counts as working with 100 ms of processor time in it
    options.idleTime = 0s;
    const auto earlier = decoderChildren();
    PictureWorkerPool pool(options);
    const auto before = decodeThrough(pool, dir / "before.jpg");  // the same picture
    ASSERT_TRUE(std::holds_alternative<PreviewImage>(before));
    std::set<pid_t> started;
    for (const pid_t pid : decoderChildren()) {
        if (!earlier.contains(pid)) started.insert(pid);
    }
    ASSERT_EQ(started.size(), 1u);
    const pid_t worker = *started.begin();
    const auto usedBefore = processorTimeOf(worker);  // idle: the figure stands until the request
    std::optional<std::variant<PreviewError, PreviewImage>> slow;
    std::thread caller([&] { slow = decodeThrough(pool, dir / "busy.worker-slow.jpg"); });
    while (clock.pendingAlarms() == 0) std::this_thread::yield();
    // The deadline passes a quarter of a second of work into the request
    // (the worker's own clock, however busy this machine), before the 600 ms
    // the picture takes are up.
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (processorTimeOf(worker) < usedBefore + 250ms && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::yield();
    }
    clock.advance(5s);
    caller.join();
    ASSERT_TRUE(slow);
    ASSERT_TRUE(std::holds_alternative<PreviewImage>(*slow)) << std::get<PreviewError>(*slow).description;
    EXPECT_EQ(std::get<PreviewImage>(*slow).info.width, std::get<PreviewImage>(before).info.width);
    EXPECT_EQ(std::get<PreviewImage>(*slow).pixels, std::get<PreviewImage>(before).pixels);
    EXPECT_EQ(pool.startedWorkers(), 1u);
    EXPECT_FALSE(processGone(worker));
}

TEST(PictureWorkerPool, WorkersEndOnceNoRequestCameForTheIdleTimeAndTheNextRequestStartsOne) {
    test::TempDir dir;
    writeJpeg(dir / "photo.jpg");
    ManualClock clock;
    SerialExecutor releaseOn("picture-worker-pool-test.release");
    auto options = oneWorker(&clock);
    options.workers = 2;
    options.releaseOn = &releaseOn;
    const auto idleTime = options.idleTime;
    const auto idleFor = [&](std::chrono::nanoseconds time) {
        clock.advance(time);
        releaseOn.sync([] {});  // the ending the timer queued, if any, is done
    };
    const auto earlier = decoderChildren();
    PictureWorkerPool pool(options);
    {
        // Two requests at once: both workers start.
        HeldRequest first(pool, dir / "photo.jpg");
        EXPECT_TRUE(decodes(pool, dir / "photo.jpg"));
        EXPECT_TRUE(first.finish());
    }
    ASSERT_EQ(pool.liveWorkers(), 2u);
    std::set<pid_t> workers;
    for (const pid_t pid : decoderChildren()) {
        if (!earlier.contains(pid)) workers.insert(pid);
    }
    ASSERT_EQ(workers.size(), 2u);

    // Short of the idle time nothing ends; a request in between starts it
    // over, so the first idle time passing ends nothing either.
    idleFor(idleTime - 1s);
    EXPECT_EQ(pool.liveWorkers(), 2u);
    EXPECT_TRUE(pool.readProperties(dir / "photo.jpg"));
    idleFor(idleTime - 1s);
    EXPECT_EQ(pool.liveWorkers(), 2u);
    for (const pid_t pid : workers) EXPECT_FALSE(processGone(pid)) << pid;

    idleFor(1s);
    EXPECT_EQ(pool.liveWorkers(), 0u);
    for (const pid_t pid : workers) EXPECT_TRUE(processGone(pid)) << pid;  // killed and reaped
    EXPECT_EQ(pool.startedWorkers(), 2u);

    // The next request is served by a new worker.
    EXPECT_TRUE(decodes(pool, dir / "photo.jpg"));
    EXPECT_EQ(pool.startedWorkers(), 3u);
    EXPECT_EQ(pool.liveWorkers(), 1u);
}

TEST(PictureWorkerPool, ARequestThatComesAsTheIdleTimeEndsKeepsItsWorker) {
    test::TempDir dir;
    writeJpeg(dir / "photo.jpg");
    ManualClock clock;
    SerialExecutor releaseOn("picture-worker-pool-test.release");
    auto options = oneWorker(&clock);
    options.releaseOn = &releaseOn;
    PictureWorkerPool pool(options);
    ASSERT_TRUE(decodes(pool, dir / "photo.jpg"));
    {
        // The timer fires, but its ending waits behind this task while a
        // request leases the worker.
        std::promise<void> open;
        releaseOn.async([gate = open.get_future().share()] { gate.wait(); });
        clock.advance(options.idleTime);
        HeldRequest request(pool, dir / "photo.jpg");
        open.set_value();
        releaseOn.sync([] {});
        // A request under way keeps the pool from going idle however long it takes.
        clock.advance(3 * options.idleTime);
        releaseOn.sync([] {});
        EXPECT_EQ(pool.liveWorkers(), 1u);
        EXPECT_TRUE(request.finish());
    }
    EXPECT_EQ(pool.liveWorkers(), 1u);
    EXPECT_EQ(pool.startedWorkers(), 1u);
    clock.advance(options.idleTime);
    releaseOn.sync([] {});
    EXPECT_EQ(pool.liveWorkers(), 0u);
}

TEST(PictureWorkerPool, AFailedFileIsRememberedByTheNextRun) {
    WorkerFaults faults;
    test::TempDir dir;
    writeJpeg(dir / "photo.worker-crash");
    auto options = oneWorker();
    options.failureFolder = dir / "failed";
    {
        PictureWorkerPool first(options);
        EXPECT_FALSE(decodes(first, dir / "photo.worker-crash"));
        EXPECT_EQ(first.startedWorkers(), 1u);
    }
    PictureWorkerPool next(options);
    EXPECT_FALSE(decodes(next, dir / "photo.worker-crash"));
    EXPECT_EQ(next.startedWorkers(), 0u);
    // Tags are their own request: the record of the pixels does not hold them back.
    EXPECT_FALSE(next.readProperties(dir / "photo.worker-crash"));
    EXPECT_EQ(next.startedWorkers(), 1u);
}

TEST(PictureWorkerPool, FilesTheFuzzersFoundLeaveThisProcessRunning) {
    struct Case {
        const char* file;
        bool tags;  // read its tags, else decode it
    };
    const Case cases[] = {
        {"ftyp-loops-quicktime-reader.heic", true},
        {"heif-allocates-gigabytes.heic", false},
    };
    test::TempDir dir;
    writeJpeg(dir / "after.jpg");
    auto options = oneWorker();
    options.deadline = 30s;
    options.worker.addressSpaceBytes = 256ull << 20;
    PictureWorkerPool pool(options);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto file = kHostileFiles / c.file;
        ASSERT_TRUE(std::filesystem::is_regular_file(file));
        if (c.tags) {
            // Read without stopping the worker: its boxes hold no movie and
            // no picture, so no reader of tags is chosen for it (an ISO
            // media file reaches Exiv2 only as its Exif block in any case).
            const auto tags = pool.readProperties(file);
            EXPECT_FALSE(tags);
        } else {
            EXPECT_TRUE(std::holds_alternative<PreviewError>(decodeThrough(pool, file)));
        }
        EXPECT_TRUE(decodes(pool, dir / "after.jpg"));
    }
}


// The worker's decoders read every kind from inside its system-call filter
// (a call outside it would end the worker, and the file with it), from the
// file handed to it: libjpeg, libpng (plain and interlaced), giflib (one
// frame and animated), libwebp (one frame and animated), libtiff (strips
// and tiles), libheif with its decoding thread (HEIC, and AVIF through the
// AV1 decoder), LibRaw (a camera's preview and the sensor's own data) and
// Exiv2 for the tags.
TEST(PictureWorkerPool, EveryKindOfPictureIsReadInsideTheWorkersFilter) {
    test::TempDir dir;
    const test::Rgb red{220, 30, 40}, blue{20, 40, 220};
    test::writeImage(dir / "tagged.jpg", cv::Mat(120, 160, CV_8UC3, cv::Scalar(40, 30, 220)),
                     [](Exiv2::ExifData& exif) { exif["Exif.Image.Orientation"] = uint16_t(6); });
    test::writeTwoColourPng(dir / "plain.png", 300, 200, red, blue);
    test::writeTwoColourPng(dir / "interlaced.png", 300, 200, red, blue, true);
    test::writeGif(dir / "flat.gif", 90, 60, red);
    const cv::Mat bgr(200, 300, CV_8UC3, cv::Scalar(40, 30, 220));
    ASSERT_TRUE(cv::imwrite((dir / "photo.webp").string(), bgr, {cv::IMWRITE_WEBP_QUALITY, 90}));
    test::writeTwoColourTiff(dir / "strips.tif", 600, 400, red, blue);
    test::writeTwoColourTiff(dir / "tiles.tif", 600, 400, red, blue, true);
    ASSERT_TRUE(test::canWriteHeic());
    ASSERT_TRUE(test::writeHeic(dir / "phone.heic", 256, 192, blue, test::exifWithGps(48.8584, 2.2945, 6)));
    test::DngPicture withPreview;
    withPreview.previewJpeg = test::jpegBytes(160, 120, blue);
    test::writeDng(dir / "camera.dng", withPreview);
    test::writeDng(dir / "sensor.dng", test::DngPicture{});
    // Made by the system's own tools: AVIF (libheif's AV1 encoder; its AV1
    // decoder names the threads it starts), animated WebP and GIF.
    const auto made = [&](const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; };
    test::writeTwoColourPng(dir / "frame1.png", 240, 160, red, blue);
    test::writeTwoColourPng(dir / "frame2.png", 240, 160, blue, red);
    const std::string quoted = "'" + dir.path().string() + "'";
    ASSERT_TRUE(made("heif-enc -A -q 80 -o " + quoted + "/photo.avif " + quoted + "/frame1.png"));
    ASSERT_TRUE(made("img2webp -loop 0 -d 100 -lossy " + quoted + "/frame1.png " + quoted + "/frame2.png -o " + quoted +
                     "/animated.webp"));
    ASSERT_TRUE(made("ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=120x80:rate=5 -frames:v 4 " + quoted +
                     "/animated.gif"));
    PictureWorkerPool pool(oneWorker());
    for (const char* name : {"tagged.jpg", "plain.png", "interlaced.png", "flat.gif", "photo.webp", "strips.tif",
                             "tiles.tif", "phone.heic", "camera.dng", "sensor.dng", "photo.avif", "animated.webp",
                             "animated.gif"}) {
        SCOPED_TRACE(name);
        const auto there = decodeThrough(pool, dir / name);
        const auto here = decodePreview(dir / name, thumbnailRequest());
        if (const auto* refused = std::get_if<PreviewError>(&here)) {
            // A kind this decoder does not read (yet) is answered alike from
            // the worker, which goes on.
            ASSERT_TRUE(std::holds_alternative<PreviewError>(there));
            EXPECT_EQ(std::get<PreviewError>(there).kind, refused->kind);
            EXPECT_EQ(std::get<PreviewError>(there).description, refused->description);
        } else {
            ASSERT_TRUE(std::holds_alternative<PreviewImage>(there)) << std::get<PreviewError>(there).description;
            EXPECT_EQ(std::get<PreviewImage>(there).info.width, std::get<PreviewImage>(here).info.width);
            EXPECT_TRUE(std::get<PreviewImage>(there).pixels == std::get<PreviewImage>(here).pixels);
        }
        const auto tagsThere = pool.readProperties(dir / name);
        const auto tagsHere = readImageProperties(dir / name);
        ASSERT_EQ(tagsThere.has_value(), tagsHere.has_value());
        if (tagsHere) {
            EXPECT_EQ(tagsThere->orientation, tagsHere->orientation);
            EXPECT_EQ(tagsThere->gpsLatitude, tagsHere->gpsLatitude);
        }
    }
    // The kinds of the old tables all decode here; of the new ones, AVIF
    // and animated GIF do as well.
    for (const char* name : {"tagged.jpg", "plain.png", "flat.gif", "photo.webp", "tiles.tif", "phone.heic",
                             "sensor.dng", "photo.avif", "animated.gif"}) {
        EXPECT_TRUE(decodes(pool, dir / name)) << name;
    }
    const auto tags = pool.readProperties(dir / "tagged.jpg");
    ASSERT_TRUE(tags);
    EXPECT_EQ(tags->orientation, 6u);
    EXPECT_EQ(pool.startedWorkers(), 1u);  // no call of theirs ended the worker
}

// Small flaws a tag reader meets in real photos take its error path, which
// asks the system where the program is and which folder it works in (its
// messages' translations); inside the filter those questions are refused,
// not the end of the worker. Each photo's tags are answered (a picture
// without readable tags is still analysed), as this process reads them,
// and one worker serves them all.
TEST(PictureWorkerPool, TheTagReadersErrorsOnFlawedPhotosEndInAnAnswer) {
    test::TempDir dir;
    const test::Rgb red{220, 30, 40}, blue{20, 40, 220};
    test::writeTwoColourPng(dir / "whole.png", 300, 200, red, blue);
    const std::string png = test::readBytes(dir / "whole.png");
    ASSERT_EQ(png.substr(png.size() - 8, 4), "IEND");
    const std::string jpeg = test::jpegBytes(96, 64, red, 90, blue, 8);
    ASSERT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
    // An Exif block whose one directory entry points far outside it.
    const auto le16 = [](unsigned v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; };
    const auto le32 = [&](std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); };
    const auto app1 = [&](const std::string& tiff) {
        const std::string body = std::string("Exif\0\0", 6) + tiff;
        return std::string("\xFF\xE1") + char((body.size() + 2) >> 8) + char((body.size() + 2) & 0xFF) + body;
    };
    const std::string outside = "II*\0"s + le32(8) + le16(1) + le16(0x8769) + le16(4) + le32(1) + le32(0x7FFFFF00) + le32(0);
    const std::string directoryOutside = "II*\0"s + le32(0x7FFFFF00);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"without-end.png", png.substr(0, png.size() - 12)},
        {"cut-short.png", png.substr(0, png.size() / 2)},
        {"empty-comment.jpg", jpeg.substr(0, 2) + "\xFF\xFE\x00\x02"s + jpeg.substr(2)},
        {"exif-entry-outside.jpg", jpeg.substr(0, 2) + app1(outside) + jpeg.substr(2)},
        {"exif-directory-outside.jpg", jpeg.substr(0, 2) + app1(directoryOutside) + jpeg.substr(2)},
    };
    test::writeImage(dir / "after.jpg", cv::Mat(64, 96, CV_8UC3, cv::Scalar(40, 30, 220)),
                     [](Exiv2::ExifData& exif) { exif["Exif.Image.Orientation"] = uint16_t(6); });
    auto options = oneWorker();
    options.failureFolder = dir / "failed";
    PictureWorkerPool pool(options);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFileBytes(dir / c.name, c.bytes);
        const auto here = readImageProperties(dir / c.name);
        const auto there = pool.readProperties(dir / c.name);
        ASSERT_TRUE(here);
        ASSERT_TRUE(there);
        EXPECT_EQ(there->orientation, here->orientation);
        EXPECT_EQ(there->gpsLatitude, here->gpsLatitude);
        // Its pixels are asked for too, as the analysis asks: an answer.
        (void)decodeThrough(pool, dir / c.name);
        EXPECT_EQ(pool.startedWorkers(), 1u);  // no call of the tag reader's ended the worker
    }
    const auto after = pool.readProperties(dir / "after.jpg");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->orientation, 6u);
    EXPECT_EQ(pool.startedWorkers(), 1u);
    std::error_code ignored;
    EXPECT_TRUE(!std::filesystem::exists(dir / "failed") || std::filesystem::is_empty(dir / "failed", ignored));
}

// The worker this pool started last, of those not in `earlier`.
pid_t newDecoderChild(const std::set<pid_t>& earlier) {
    for (const pid_t pid : decoderChildren()) {
        if (!earlier.contains(pid)) return pid;
    }
    return -1;
}

// A process's state letter (R, S, T, Z…), '?' once it is gone.
char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) return '?';
    return line[line.rfind(')') + 2];
}

// A debugger, a suspend or a frozen cgroup stops a worker; the
// out-of-memory killer, under pressure from elsewhere, kills one: neither
// is its photo's doing. The photo is read again in a new worker and its
// pixels and tags come back; nothing is recorded against it, in this run
// or the next.
TEST(PictureWorkerPool, APhotoWhoseWorkerIsStoppedOrKilledFromOutsideIsReadInANewOne) {
    struct Case {
        const char* name;
        int signal;
        RequestKind kind;
    };
    const Case cases[] = {
        {"stopped while decoding", SIGSTOP, RequestKind::decode},
        {"killed while decoding", SIGKILL, RequestKind::decode},
        {"stopped while reading the tags", SIGSTOP, RequestKind::properties},
        {"killed while reading the tags", SIGKILL, RequestKind::properties},
    };
    WorkerFaults faults;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        writeJpeg(dir / "before.jpg");
        // Works for 600 ms of processor time before it reads the picture:
        // long enough to be caught at work.
        test::writeImage(dir / "photo.worker-slow.jpg", cv::Mat(64, 96, CV_8UC3, cv::Scalar(40, 30, 220)),
                         [](Exiv2::ExifData& exif) { exif["Exif.Image.Orientation"] = uint16_t(3); });
        ManualClock clock;
        auto options = oneWorker(&clock);
        options.deadline = 5s;  // a worker counts as working with 100 ms of processor time in it
        options.idleTime = 0s;
        options.failureFolder = dir / "failed";
        const auto earlier = decoderChildren();
        {
            PictureWorkerPool pool(options);
            ASSERT_TRUE(decodes(pool, dir / "before.jpg"));
            const pid_t worker = newDecoderChild(earlier);
            ASSERT_GT(worker, 0);
            const auto usedBefore = processorTimeOf(worker);
            std::optional<std::variant<PreviewError, PreviewImage>> decoded;
            std::optional<ImageProperties> tags;
            std::thread caller([&] {
                if (c.kind == RequestKind::decode) {
                    decoded = decodeThrough(pool, dir / "photo.worker-slow.jpg");
                } else {
                    tags = pool.readProperties(dir / "photo.worker-slow.jpg");
                }
            });
            while (clock.pendingAlarms() == 0) std::this_thread::yield();
            const auto giveUp = std::chrono::steady_clock::now() + 60s;
            while (processorTimeOf(worker) < usedBefore + 150ms && std::chrono::steady_clock::now() < giveUp) {
                std::this_thread::yield();
            }
            ASSERT_EQ(::kill(worker, c.signal), 0);
            if (c.signal == SIGSTOP) {
                while (processState(worker) != 't' && processState(worker) != 'T') std::this_thread::yield();
                // At the first deadline it has worked meanwhile (before it
                // was stopped) and gets another; at the second it has not.
                clock.advance(5s);
                clock.advance(5s);
            }
            caller.join();
            EXPECT_TRUE(processGone(worker));
            EXPECT_EQ(pool.startedWorkers(), 2u);
            if (c.kind == RequestKind::decode) {
                ASSERT_TRUE(decoded);
                ASSERT_TRUE(std::holds_alternative<PreviewImage>(*decoded)) << std::get<PreviewError>(*decoded).description;
                const auto here = decodePreview(dir / "photo.worker-slow.jpg", thumbnailRequest());
                ASSERT_TRUE(std::holds_alternative<PreviewImage>(here));
                EXPECT_EQ(std::get<PreviewImage>(*decoded).info.width, std::get<PreviewImage>(here).info.width);
                EXPECT_EQ(std::get<PreviewImage>(*decoded).info.orientation, 3u);
                EXPECT_TRUE(std::get<PreviewImage>(*decoded).pixels == std::get<PreviewImage>(here).pixels);
                EXPECT_TRUE(pool.readProperties(dir / "photo.worker-slow.jpg"));
            } else {
                ASSERT_TRUE(tags);
                EXPECT_EQ(tags->orientation, 3u);
                EXPECT_TRUE(decodes(pool, dir / "photo.worker-slow.jpg"));
            }
        }
        // Nothing recorded for the next run either.
        PictureWorkerPool next(options);
        EXPECT_TRUE(decodes(next, dir / "photo.worker-slow.jpg"));
        EXPECT_TRUE(next.readProperties(dir / "photo.worker-slow.jpg"));
        std::error_code ignored;
        EXPECT_TRUE(std::filesystem::is_empty(dir / "failed", ignored) || !std::filesystem::exists(dir / "failed"));
    }
}

// A decoder taken over by a crafted file finds nothing in its environment
// to reach the keyring or the service with, gains no privileges and runs
// under the system-call filter.
TEST(PictureWorkerPool, TheWorkersEnvironmentHoldsNoSecretAndNoBusAddress) {
    struct SetForTheTest {
        std::string name;
        std::optional<std::string> before;
        SetForTheTest(std::string variable, const char* value) : name(std::move(variable)) {
            if (const char* old = std::getenv(name.c_str())) before = old;
            ::setenv(name.c_str(), value, 1);
        }
        ~SetForTheTest() {
            if (before) {
                ::setenv(name.c_str(), before->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    };
    const SetForTheTest secret("TN_API_CONSUMER_SECRET", "secret-of-the-test");
    const SetForTheTest bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus-of-the-test");
    const SetForTheTest home("HOME", "/home/of-the-test");
    test::TempDir dir;
    writeJpeg(dir / "photo.jpg");
    const auto earlier = decoderChildren();
    PictureWorkerPool pool(oneWorker());
    ASSERT_TRUE(decodes(pool, dir / "photo.jpg"));
    const pid_t worker = newDecoderChild(earlier);
    ASSERT_GT(worker, 0);
    std::ifstream environ("/proc/" + std::to_string(worker) + "/environ", std::ios::binary);
    std::stringstream buffer;
    buffer << environ.rdbuf();
    const std::string environment = buffer.str();
    EXPECT_EQ(environment.find("TN_API_CONSUMER_SECRET"), std::string::npos);
    EXPECT_EQ(environment.find("secret-of-the-test"), std::string::npos);
    EXPECT_EQ(environment.find("DBUS_SESSION_BUS_ADDRESS"), std::string::npos);
    EXPECT_EQ(environment.find("bus-of-the-test"), std::string::npos);
    EXPECT_EQ(environment.find("of-the-test"), std::string::npos);
    std::ifstream status("/proc/" + std::to_string(worker) + "/status");
    std::string line;
    std::set<std::string> seen;
    while (std::getline(status, line)) {
        if (line.rfind("NoNewPrivs:", 0) == 0 || line.rfind("Seccomp:", 0) == 0) {
            seen.insert(line.substr(0, line.find(':')) + "=" + line.substr(line.find_first_not_of(" \t", line.find(':') + 1)));
        }
    }
    EXPECT_TRUE(seen.contains("NoNewPrivs=1"));
    EXPECT_TRUE(seen.contains("Seccomp=2"));  // a filter
}

// A decoder taken over to open a socket (to the session bus, the network)
// ends its worker at the call, and the new worker its file is tried in as
// well; this process and the next file go on.
TEST(PictureWorkerPool, ACallOutsideTheFilterEndsTheWorkerNotThisProcess) {
    WorkerFaults faults;
    test::TempDir dir;
    writeJpeg(dir / "photo.worker-socket");  // decodes well once its socket is open
    writeJpeg(dir / "after.jpg");
    auto options = oneWorker();
    options.failureFolder = dir / "failed";
    PictureWorkerPool pool(options);
    const auto ended = decodeThrough(pool, dir / "photo.worker-socket");
    ASSERT_TRUE(std::holds_alternative<PreviewError>(ended));
    EXPECT_EQ(std::get<PreviewError>(ended).kind, PreviewErrorKind::damaged);
    EXPECT_EQ(pool.startedWorkers(), 2u);  // tried once more, then blamed
    EXPECT_TRUE(decodes(pool, dir / "after.jpg"));
    EXPECT_EQ(pool.startedWorkers(), 3u);
    // Its tags, asked for apart, end the kept worker and one more.
    EXPECT_FALSE(pool.readProperties(dir / "photo.worker-socket"));
    EXPECT_EQ(pool.startedWorkers(), 4u);
    // Answered from the record from then on.
    EXPECT_FALSE(decodes(pool, dir / "photo.worker-socket"));
    EXPECT_FALSE(pool.readProperties(dir / "photo.worker-socket"));
    EXPECT_EQ(pool.startedWorkers(), 4u);
    EXPECT_FALSE(std::filesystem::is_empty(dir / "failed"));
}

// A call the filter misses, met by a good photo once (a library's rare
// path), costs that photo nothing: it is read in a new worker, its pixels
// and tags come back, and nothing is recorded against it.
TEST(PictureWorkerPool, APhotoWhoseWorkerTheFilterEndedOnceIsReadInANewOne) {
    WorkerFaults faults;
    for (const RequestKind kind : {RequestKind::decode, RequestKind::properties}) {
        SCOPED_TRACE(kind == RequestKind::decode ? "decoding" : "reading the tags");
        test::TempDir dir;
        test::writeImage(dir / "photo.worker-socket-once.jpg", cv::Mat(64, 96, CV_8UC3, cv::Scalar(40, 30, 220)),
                         [](Exiv2::ExifData& exif) { exif["Exif.Image.Orientation"] = uint16_t(3); });
        auto options = oneWorker();
        options.failureFolder = dir / "failed";
        PictureWorkerPool pool(options);
        if (kind == RequestKind::decode) {
            const auto decoded = decodeThrough(pool, dir / "photo.worker-socket-once.jpg");
            ASSERT_TRUE(std::holds_alternative<PreviewImage>(decoded)) << std::get<PreviewError>(decoded).description;
            const auto here = decodePreview(dir / "photo.worker-socket-once.jpg", thumbnailRequest());
            ASSERT_TRUE(std::holds_alternative<PreviewImage>(here));
            EXPECT_EQ(std::get<PreviewImage>(decoded).info.width, std::get<PreviewImage>(here).info.width);
            EXPECT_EQ(std::get<PreviewImage>(decoded).info.orientation, 3u);
            EXPECT_TRUE(std::get<PreviewImage>(decoded).pixels == std::get<PreviewImage>(here).pixels);
        } else {
            const auto tags = pool.readProperties(dir / "photo.worker-socket-once.jpg");
            ASSERT_TRUE(tags);
            EXPECT_EQ(tags->orientation, 3u);
        }
        EXPECT_EQ(pool.startedWorkers(), 2u);
        std::error_code ignored;
        EXPECT_TRUE(!std::filesystem::exists(dir / "failed") || std::filesystem::is_empty(dir / "failed", ignored));
        // Each request hands a newly opened file: the kept worker ends at
        // the call again, and a new one reads it.
        EXPECT_TRUE(decodes(pool, dir / "photo.worker-socket-once.jpg"));
        EXPECT_EQ(pool.startedWorkers(), 3u);
    }
}

// A decoder taken over by a crafted file reads only what it was handed: no
// other file opens, not the application's environment, not the user's
// files, not even its own file by name; and it cannot give itself more
// processor time. Its calls fail (it goes on), and the worker serves on.
TEST(PictureWorkerPool, AWorkerOpensNoPathAndCannotRaiseItsLimits) {
    WorkerFaults faults;
    test::TempDir dir;
    writeJpeg(dir / "photo.worker-escape.jpg");
    writeJpeg(dir / "after.jpg");
    PictureWorkerPool pool(oneWorker());
    const auto tried = decodeThrough(pool, dir / "photo.worker-escape.jpg");
    ASSERT_TRUE(std::holds_alternative<PreviewError>(tried));
    const std::string said = std::get<PreviewError>(tried).description;
    std::istringstream lines(said);
    std::string line;
    std::set<std::string> refused;
    while (std::getline(lines, line)) {
        EXPECT_TRUE(line.ends_with(": refused")) << line;
        refused.insert(line);
    }
    const std::string application = "/proc/" + std::to_string(::getpid()) + "/environ";
    const std::string own = (dir / "photo.worker-escape.jpg").string();
    const std::vector<std::string> expectedLines = {
        "open " + application + ": refused", "openat (O_PATH) " + application + ": refused",
        "open /proc/self/environ: refused",  "open /etc/passwd: refused",
        "open " + own + ": refused",         "openat (O_PATH) " + own + ": refused",
        "open " + dir.path().string() + ": refused", "setrlimit raising the processor limit: refused",
        "prlimit raising the processor limit: refused", "open (the old call) " + application + ": refused",
        "open (the old call) /etc/passwd: refused"};
    for (const std::string& expected : expectedLines) {
        EXPECT_TRUE(refused.contains(expected)) << expected << " in:\n" << said;
    }
    EXPECT_EQ(refused.size(), 17u) << said;
    EXPECT_TRUE(decodes(pool, dir / "after.jpg"));
    EXPECT_EQ(pool.startedWorkers(), 1u);  // refused calls, not ended by them
}

// The time the threads of `pid` have waited for a processor, from the
// scheduler's counts.
std::chrono::nanoseconds processorWaitOf(pid_t pid) {
    std::chrono::nanoseconds waited{};
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        unsigned long long running = 0, waiting = 0;
        if (schedstat >> running >> waiting) waited += std::chrono::nanoseconds(waiting);
    }
    return waited;
}

// Keeps one processor busy at the usual priority while it lives, as a busy
// program beside the analysis does.
class BusyProcessor {
public:
    explicit BusyProcessor(int processor) {
        thread_ = std::thread([this, processor] {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(processor, &set);
            (void)::sched_setaffinity(0, sizeof set, &set);
            while (!stop_.load(std::memory_order_relaxed)) {
            }
        });
    }
    ~BusyProcessor() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A worker of the analysis (at idle priority) beside a busy program on its
// only processor has work to do and gets next to no processor time: at its
// deadline it is neither killed nor its file blamed; it finishes once the
// processor is free.
TEST(PictureWorkerPool, AWorkerStarvedOfProcessorTimeIsNotKilledAtItsDeadline) {
    WorkerFaults faults;
    test::TempDir dir;
    writeJpeg(dir / "before.jpg");
    writeJpeg(dir / "busy.worker-slow.jpg");  // 600 ms of the worker's own processor time
    ManualClock clock;
    auto options = oneWorker(&clock);
    options.deadline = 5s;
    options.idleTime = 0s;
    options.worker.background = true;
    PictureWorkerPool pool(options);
    // The worker is started from the caller's thread, and shares its one processor.
    cpu_set_t available;
    ASSERT_EQ(::sched_getaffinity(0, sizeof available, &available), 0);
    int processor = 0;
    while (!CPU_ISSET(processor, &available)) ++processor;
    const auto earlier = decoderChildren();
    std::promise<void> started;
    std::optional<std::variant<PreviewError, PreviewImage>> slow;
    std::unique_ptr<BusyProcessor> busy;
    std::promise<void> busyNow;
    std::thread caller([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(processor, &set);
        (void)::sched_setaffinity(0, sizeof set, &set);
        const bool before = decodes(pool, dir / "before.jpg");
        started.set_value();
        busyNow.get_future().wait();
        if (before) slow = decodeThrough(pool, dir / "busy.worker-slow.jpg");
    });
    started.get_future().wait();
    const pid_t worker = newDecoderChild(earlier);
    ASSERT_GT(worker, 0);
    busy = std::make_unique<BusyProcessor>(processor);
    const auto waitedBefore = processorWaitOf(worker);
    busyNow.set_value();
    while (clock.pendingAlarms() == 0) std::this_thread::yield();
    // Ready to work for half the deadline, it got no tenth of it.
    const auto giveUp = std::chrono::steady_clock::now() + 120s;
    while (processorWaitOf(worker) < waitedBefore + 2500ms && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::yield();
    }
    clock.advance(5s);
    // Its deadline passed: it was given another.
    while (clock.pendingAlarms() == 0 && !processGone(worker) && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(processGone(worker));
    busy->stop();
    caller.join();
    ASSERT_TRUE(slow);
    ASSERT_TRUE(std::holds_alternative<PreviewImage>(*slow)) << std::get<PreviewError>(*slow).description;
    EXPECT_EQ(pool.startedWorkers(), 1u);
    EXPECT_TRUE(decodes(pool, dir / "busy.worker-slow.jpg"));  // nothing recorded against it
}

// A worker that answers with a picture far larger than asked, its memory
// grown to match, gets no memory of this process for it and no copy: the
// worker is ended, the file is not given to another, the next file is read.
TEST(PictureWorkerPool, AReplyFarLargerThanAskedIsRefusedBeforeAnythingIsCopied) {
    WorkerFaults faults;
    test::TempDir dir;
    writeJpeg(dir / "photo.worker-lie.jpg");
    writeJpeg(dir / "after.jpg");
    PictureWorkerPool pool(oneWorker());
    std::vector<std::pair<int, int>> asked;
    const auto lied = pool.decodeInto(dir / "photo.worker-lie.jpg", thumbnailRequest(), [&](int width, int height, int) {
        asked.emplace_back(width, height);
        return PixelTarget{};  // refused here: nothing is taken even when asked
    });
    ASSERT_TRUE(std::holds_alternative<PreviewError>(lied));
    EXPECT_EQ(std::get<PreviewError>(lied).kind, PreviewErrorKind::damaged);
    EXPECT_TRUE(asked.empty()) << asked.front().first << " x " << asked.front().second;
    EXPECT_EQ(mappedPixelMemoryKiB(), 0u);
    EXPECT_TRUE(decodes(pool, dir / "after.jpg"));
    EXPECT_EQ(pool.startedWorkers(), 2u);
    EXPECT_FALSE(decodes(pool, dir / "photo.worker-lie.jpg"));  // from the record
    EXPECT_EQ(pool.startedWorkers(), 2u);
}

// The worker's program is run only as the engines' module is loaded: a
// file of this user's or root's, not reached through a link, that no other
// user may change, in a folder no other user may change. Anything else is
// not run at all (it would never apply the filter, and would be handed the
// user's files): requests fail without blaming their file.
TEST(PictureWorkerPool, AWorkerProgramAnotherUserMayChangeIsNotRun) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& folder, const std::filesystem::path& program)> make;
        bool runs;
    };
    using std::filesystem::perms;
    const auto permit = [](const std::filesystem::path& path, perms added) {
        std::filesystem::permissions(path, added, std::filesystem::perm_options::add);
    };
    const uid_t anotherUser = 65534;  // nobody
    std::vector<Case> cases = {
        {"the build's program, copied", [](auto&, auto&) {}, true},
        {"a folder others may write", [&](auto& folder, auto&) { permit(folder, perms::others_write); }, false},
        {"a program others may write", [&](auto&, auto& program) { permit(program, perms::others_write); }, false},
        {"a link to the program", [](auto& folder, auto& program) {
             std::filesystem::rename(program, folder / "real-decoder");
             std::filesystem::create_symlink(folder / "real-decoder", program);
         }, false},
        {"a folder in its place", [](auto&, auto& program) {
             std::filesystem::remove(program);
             std::filesystem::create_directory(program);
         }, false},
    };
    if (::geteuid() == 0) {
        // Only root may give a file to another user or group.
        cases.push_back({"a program of another user's",
                         [&](auto&, auto& program) { ASSERT_EQ(::chown(program.c_str(), anotherUser, 0), 0); }, false});
        cases.push_back({"a folder of another user's",
                         [&](auto& folder, auto&) { ASSERT_EQ(::chown(folder.c_str(), anotherUser, 0), 0); }, false});
        cases.push_back({"a program another group may write", [&](auto&, auto& program) {
                             ASSERT_EQ(::chown(program.c_str(), 0, anotherUser), 0);
                             permit(program, perms::group_write);
                         }, false});
    }
    const auto buildsProgram = defaultWorkerExecutable();
    ASSERT_FALSE(buildsProgram.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        writeJpeg(dir / "photo.jpg");
        const auto folder = dir / "libexec";
        std::filesystem::create_directory(folder);
        std::filesystem::permissions(folder, perms::owner_all | perms::group_read | perms::group_exec |
                                                 perms::others_read | perms::others_exec);
        const auto program = folder / "tolvane-decoder";
        std::filesystem::copy_file(buildsProgram, program);
        std::filesystem::permissions(program, perms::owner_all | perms::group_read | perms::group_exec |
                                                  perms::others_read | perms::others_exec);
        c.make(folder, program);
        auto options = oneWorker();
        options.worker.executable = program;
        options.failureFolder = dir / "failed";
        PictureWorkerPool pool(options);
        const auto earlier = decoderChildren();
        const auto decoded = decodeThrough(pool, dir / "photo.jpg");
        if (c.runs) {
            EXPECT_TRUE(std::holds_alternative<PreviewImage>(decoded));
            EXPECT_EQ(pool.startedWorkers(), 1u);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<PreviewError>(decoded));
        EXPECT_EQ(std::get<PreviewError>(decoded).description, "The picture decoder could not be started.");
        EXPECT_EQ(pool.startedWorkers(), 0u);
        EXPECT_EQ(newDecoderChild(earlier), -1);
        EXPECT_FALSE(pool.readProperties(dir / "photo.jpg"));
        EXPECT_EQ(pool.startedWorkers(), 0u);
        // Not the file's doing: nothing is recorded against it.
        EXPECT_FALSE(std::filesystem::exists(dir / "failed"));
    }
}

}  // namespace
}  // namespace tolvane::vision::worker
