// Video pictures from the desktop's thumbnailers: fake thumbnailers (small
// shell scripts) show what the cache keeps, what it refuses and that an
// overrun is killed; the installed video thumbnailer, where there is one,
// pictures a real one-second video.

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "platform/thumbnails/external_thumbnailer.h"
#include "platform/thumbnails/png_chunks.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int runCount(const fs::path& log) {
    std::ifstream in(log);
    int count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    return count;
}

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class ExternalThumbnailerTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_ / "thumbnailers");
        fs::create_directories(dir_ / "videos");
        std::ofstream(dir_ / "picture.png", std::ios::binary) << onePixelPng({{"Thumb::URI", "file:///somewhere/else"}});
        video_ = dir_ / "videos" / "clip one.mp4";
        std::ofstream(video_) << "not decoded by anyone but the thumbnailer";
    }

    // A thumbnailer script for video/mp4 whose body gets $1 input, $2 output, $3 size.
    void installFake(const std::string& body) {
        const auto script = dir_ / "fake-thumbnailer";
        std::ofstream(script) << "#!/bin/sh\necho run >> '" << (dir_ / "runs").string() << "'\n" << body << "\n";
        fs::permissions(script, fs::perms::owner_all);
        std::ofstream(dir_ / "thumbnailers" / "fake.thumbnailer")
            << "[Thumbnailer Entry]\nExec=" << script.string() << " %i %o %s\nMimeType=video/mp4;\n";
    }

    ExternalThumbnailer makeThumbnailer(Clock* clock = nullptr) {
        ExternalThumbnailer::Options options;
        options.cacheRoot = dir_ / "cache" / "thumbnails";
        options.thumbnailerFolders = {dir_ / "thumbnailers"};
        options.clock = clock;
        return ExternalThumbnailer(options);
    }

    fs::path failureEntry() const { return makeConst().failurePathFor(video_); }
    ExternalThumbnailer makeConst() const {
        ExternalThumbnailer::Options options;
        options.cacheRoot = dir_ / "cache" / "thumbnails";
        options.thumbnailerFolders = {dir_ / "nowhere"};
        return ExternalThumbnailer(options);
    }

    void expectTagsNameTheVideo(const fs::path& entry) {
        const auto png = parsePng(readAll(entry));
        ASSERT_TRUE(png) << entry;
        const auto texts = pngTexts(*png);
        struct stat info {};
        ASSERT_EQ(::stat(video_.c_str(), &info), 0);
        EXPECT_EQ(texts.at("Thumb::URI"), thumbnailFileURI(video_));
        EXPECT_EQ(texts.at("Thumb::MTime"), std::to_string(info.st_mtim.tv_sec));
    }

    test::TempDir dir_;
    fs::path video_;
};

TEST_F(ExternalThumbnailerTest, APictureIsTaggedKeptPrivatelyAndReusedUntilTheFileChanges) {
    installFake("cp '" + (dir_ / "picture.png").string() + "' \"$2\"");
    const auto thumbnailer = makeThumbnailer();
    const auto made = thumbnailer.thumbnailFor(video_, 100);
    ASSERT_TRUE(made);
    EXPECT_EQ(*made, dir_ / "cache" / "thumbnails" / "normal" / (thumbnailCacheKey(thumbnailFileURI(video_)) + ".png"));
    expectTagsNameTheVideo(*made);
    EXPECT_EQ(modeOf(*made), 0600u);
    EXPECT_EQ(modeOf(made->parent_path()), 0700u);
    EXPECT_EQ(modeOf(made->parent_path().parent_path()), 0700u);

    EXPECT_EQ(thumbnailer.thumbnailFor(video_, 100), made);
    EXPECT_EQ(runCount(dir_ / "runs"), 1) << "the cached picture is taken";

    // A newer version of the file is pictured again.
    fs::last_write_time(video_, fs::last_write_time(video_) + std::chrono::hours(1));
    EXPECT_EQ(thumbnailer.thumbnailFor(video_, 100), made);
    EXPECT_EQ(runCount(dir_ / "runs"), 2);
    expectTagsNameTheVideo(*made);
}

TEST_F(ExternalThumbnailerTest, TheFileNameReachesTheThumbnailerAsOneArgumentNeverThroughAShell) {
    installFake("printf '%s\\n' \"$@\" > '" + (dir_ / "arguments").string() + "'; cp '" +
                (dir_ / "picture.png").string() + "' \"$2\"");
    video_ = dir_ / "videos" / "a b;touch pwned $(touch pwned2) `touch pwned3`.mp4";
    std::ofstream(video_) << "x";
    ASSERT_TRUE(makeThumbnailer().thumbnailFor(video_, 300));
    std::istringstream lines(readAll(dir_ / "arguments"));
    std::string input, output, size;
    std::getline(lines, input);
    std::getline(lines, output);
    std::getline(lines, size);
    EXPECT_EQ(input, video_.string());
    EXPECT_EQ(size, "512");
    for (const char* name : {"pwned", "pwned2", "pwned3"}) {
        EXPECT_FALSE(fs::exists(dir_ / "videos" / name)) << name;
        EXPECT_FALSE(fs::exists(fs::current_path() / name)) << name;
    }
}

TEST_F(ExternalThumbnailerTest, NothingOrGarbageWrittenGivesNoPictureAndAFailureEntryThatStopsRetries) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"writes nothing", "exit 0"},
        {"writes garbage", "echo 'this is no picture' > \"$2\""},
        {"writes half a picture", "head -c 40 '" + (dir_ / "picture.png").string() + "' > \"$2\""},
        {"fails", "cp '" + (dir_ / "picture.png").string() + "' \"$2\"; exit 3"},
    };
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        fs::remove_all(dir_ / "cache");
        fs::remove(dir_ / "runs");
        installFake(body);
        const auto thumbnailer = makeThumbnailer();
        EXPECT_FALSE(thumbnailer.thumbnailFor(video_, 128));
        EXPECT_FALSE(fs::exists(thumbnailer.cachePathFor(video_, 128)));
        ASSERT_TRUE(fs::exists(failureEntry()));
        expectTagsNameTheVideo(failureEntry());
        EXPECT_FALSE(thumbnailer.thumbnailFor(video_, 128));
        EXPECT_EQ(runCount(dir_ / "runs"), 1) << "a recorded failure is not run again";
    }
}

TEST_F(ExternalThumbnailerTest, AThumbnailerWhoseProgramIsMissingGivesWayToTheNext) {
    installFake("cp '" + (dir_ / "picture.png").string() + "' \"$2\"");
    std::ofstream(dir_ / "thumbnailers" / "absent.thumbnailer")
        << "[Thumbnailer Entry]\nTryExec=tolvane-no-such-program\nExec=tolvane-no-such-program %i %o\nMimeType=video/mp4\n";
    const auto thumbnailer = makeThumbnailer();
    ASSERT_NE(thumbnailer.thumbnailerFor(video_), nullptr);
    EXPECT_EQ(thumbnailer.thumbnailerFor(video_)->name, "fake");
    EXPECT_TRUE(thumbnailer.thumbnailFor(video_, 128));
}

TEST_F(ExternalThumbnailerTest, FilesWithoutAThumbnailerOrMissingRunNothing) {
    installFake("cp '" + (dir_ / "picture.png").string() + "' \"$2\"");
    const auto thumbnailer = makeThumbnailer();
    std::ofstream(dir_ / "videos" / "clip.webm") << "x";
    EXPECT_FALSE(thumbnailer.thumbnailFor(dir_ / "videos" / "clip.webm", 128)) << "no thumbnailer for its type";
    EXPECT_FALSE(thumbnailer.thumbnailFor(dir_ / "videos" / "gone.mp4", 128));
    EXPECT_FALSE(thumbnailer.thumbnailFor("videos/relative.mp4", 128));
    fs::create_directories(dir_ / "videos" / "folder.mp4");
    EXPECT_FALSE(thumbnailer.thumbnailFor(dir_ / "videos" / "folder.mp4", 128));
    EXPECT_FALSE(fs::exists(dir_ / "runs"));
}

TEST_F(ExternalThumbnailerTest, AThumbnailerThatHangsIsKilledAtTheTimeLimit) {
    // The script leaves a helper in its group, as thumbnailers that call
    // other programs do; both must go.
    installFake("sleep 1000 & echo $! > '" + (dir_ / "helper").string() + "'; echo $$ > '" + (dir_ / "pid").string() +
                "'; wait");
    ManualClock clock;
    const auto thumbnailer = makeThumbnailer(&clock);
    std::optional<fs::path> made = fs::path("unset");
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        made = thumbnailer.thumbnailFor(video_, 128);
        finished = true;
    });
    // Waits for the script to have started (no timer involved), then lets
    // the limit pass on the test's clock.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((clock.pendingAlarms() == 0 || !fs::exists(dir_ / "pid") || readAll(dir_ / "pid").empty()) &&
           std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::yield();
    }
    ASSERT_EQ(clock.pendingAlarms(), 1u);
    EXPECT_FALSE(finished.load()) << "it waits for the thumbnailer";
    clock.advance(std::chrono::seconds(9));
    EXPECT_FALSE(finished.load()) << "not before the limit";
    clock.advance(std::chrono::seconds(1));
    while (!finished.load() && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
    if (!finished.load()) {
        ADD_FAILURE() << "the thumbnailer outlived its limit";
        ::kill(-std::stoi(readAll(dir_ / "pid")), SIGKILL);
    }
    worker.join();
    EXPECT_FALSE(made);
    EXPECT_TRUE(fs::exists(failureEntry()));
    EXPECT_EQ(clock.pendingAlarms(), 0u);
    const pid_t pid = std::stoi(readAll(dir_ / "pid"));
    EXPECT_EQ(::kill(pid, 0), -1) << "the thumbnailer was reaped";
    // The helper was killed with the group; once dead it is at most a zombie.
    const pid_t helper = std::stoi(readAll(dir_ / "helper"));
    std::string state = "R";
    while (std::chrono::steady_clock::now() < giveUp) {
        std::ifstream stat("/proc/" + std::to_string(helper) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) break;
        state = line.substr(line.rfind(')') + 2, 1);
        if (state == "Z" || state == "X") break;
        std::this_thread::yield();
    }
    EXPECT_TRUE(state == "Z" || state == "X" || !fs::exists("/proc/" + std::to_string(helper))) << state;
}

TEST_F(ExternalThumbnailerTest, TheInstalledVideoThumbnailerPicturesARealVideo) {
    if (std::system("command -v ffmpeg > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed to make a video";
    ExternalThumbnailer::Options options;
    options.cacheRoot = dir_ / "cache" / "thumbnails";
    const ExternalThumbnailer thumbnailer(options);
    const fs::path video = dir_ / "videos" / "test pattern.mp4";
    if (!thumbnailer.thumbnailerFor(video)) GTEST_SKIP() << "no thumbnailer for video/mp4 is installed";
    const std::string make = "ffmpeg -v error -nostdin -f lavfi -i testsrc=duration=1:size=320x240:rate=10 -pix_fmt yuv420p '" +
                             video.string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const auto made = thumbnailer.thumbnailFor(video, 128);
    ASSERT_TRUE(made) << thumbnailer.thumbnailerFor(video)->name;
    const auto png = parsePng(readAll(*made));
    ASSERT_TRUE(png);
    EXPECT_EQ(std::max(png->width, png->height), 128u);
    EXPECT_EQ(pngTexts(*png).at("Thumb::URI"), thumbnailFileURI(video));
}

}  // namespace
}  // namespace tolvane
