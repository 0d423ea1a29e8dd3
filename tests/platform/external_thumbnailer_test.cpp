// Video pictures from the desktop's thumbnailers: fake thumbnailers (small
// shell scripts) show what the cache keeps and what it refuses; the
// installed video thumbnailer, where there is one, pictures a real
// one-second video. The time limit is tested with the concurrency tests.

#include <gtest/gtest.h>

#include "fake_thumbnailer_fixture.h"

namespace tolvane::test {
namespace {

// The fake copies the fixture's PNG, whose URI tag names another file, so the tag checks below
// pass only if the thumbnailer rewrites the tags for the video rather than keeping what the script
// wrote.
TEST_F(ExternalThumbnailerTest, APictureIsTaggedKeptPrivatelyAndReusedUntilTheFileChanges) {
    installFake("cp '" + (dir_ / "picture.png").string() + "' \"$2\"");
    const auto thumbnailer = makeThumbnailer();
    const auto made = thumbnailer.thumbnailFor(video_, 100);
    ASSERT_TRUE(made);
    // A request for size 100 lands in the "normal" folder, under the key that thumbnailCacheKey
    // derives from the video's file URI, plus a .png suffix.
    EXPECT_EQ(*made, dir_ / "cache" / "thumbnails" / "normal" / (thumbnailCacheKey(thumbnailFileURI(video_)) + ".png"));
    expectTagsNameTheVideo(*made);
    // The picture is readable by its owner alone (0600), and the size folder and the thumbnails
    // folder above it are owner-only (0700).
    EXPECT_EQ(modeOf(*made), 0600u);
    EXPECT_EQ(modeOf(made->parent_path()), 0700u);
    EXPECT_EQ(modeOf(made->parent_path().parent_path()), 0700u);

    // Every run of the script appends a line to the runs log, so a count of 1 after two calls
    // shows the second was answered from the cache.
    EXPECT_EQ(thumbnailer.thumbnailFor(video_, 100), made);
    EXPECT_EQ(runCount(dir_ / "runs"), 1) << "the cached picture is taken";

    // A newer version of the file is pictured again.
    fs::last_write_time(video_, fs::last_write_time(video_) + std::chrono::hours(1));
    // Moving the video's modification time an hour forward makes the stored Thumb::MTime stale, so
    // the script runs again and writes the same path, whose tags then carry the new time.
    EXPECT_EQ(thumbnailer.thumbnailFor(video_, 100), made);
    EXPECT_EQ(runCount(dir_ / "runs"), 2);
    expectTagsNameTheVideo(*made);
}

TEST_F(ExternalThumbnailerTest, TheFileNameReachesTheThumbnailerAsOneArgumentNeverThroughAShell) {
    // The script writes each argument on a line of its own; with the Exec line "%i %o %s" these
    // are the input path, the output path and the size, in that order.
    installFake("printf '%s\\n' \"$@\" > '" + (dir_ / "arguments").string() + "'; cp '" +
                (dir_ / "picture.png").string() + "' \"$2\"");
    // The name holds a semicolon, $( ) and backticks; had a shell parsed the command line, a touch
    // would have made one of the files that the loop below looks for in the videos folder and the
    // working directory.
    video_ = dir_ / "videos" / "a b;touch pwned $(touch pwned2) `touch pwned3`.mp4";
    std::ofstream(video_) << "x";
    ASSERT_TRUE(makeThumbnailer().thumbnailFor(video_, 300));
    std::istringstream lines(readAll(dir_ / "arguments"));
    std::string input, output, size;
    std::getline(lines, input);
    std::getline(lines, output);
    std::getline(lines, size);
    EXPECT_EQ(input, video_.string());
    // A request for 300 reaches the thumbnailer as 512, so the size passed on is not always the
    // one asked for.
    EXPECT_EQ(size, "512");
    for (const char* name : {"pwned", "pwned2", "pwned3"}) {
        EXPECT_FALSE(fs::exists(dir_ / "videos" / name)) << name;
        EXPECT_FALSE(fs::exists(fs::current_path() / name)) << name;
    }
}

TEST_F(ExternalThumbnailerTest, NothingOrGarbageWrittenGivesNoPictureAndAFailureEntryThatStopsRetries) {
    // The last case writes a valid picture but exits with 3, so a nonzero exit is refused even
    // when the output would parse.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"writes nothing", "exit 0"},
        {"writes garbage", "echo 'this is no picture' > \"$2\""},
        {"writes half a picture", "head -c 40 '" + (dir_ / "picture.png").string() + "' > \"$2\""},
        {"fails", "cp '" + (dir_ / "picture.png").string() + "' \"$2\"; exit 3"},
    };
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        // Each case starts with no cache and no run log, so the failure entry and the run count
        // belong to that case alone.
        fs::remove_all(dir_ / "cache");
        fs::remove(dir_ / "runs");
        installFake(body);
        const auto thumbnailer = makeThumbnailer();
        EXPECT_FALSE(thumbnailer.thumbnailFor(video_, 128));
        EXPECT_FALSE(fs::exists(thumbnailer.cachePathFor(video_, 128)));
        // The refusal is recorded as a PNG of its own, tagged with the video's URI and time in the
        // same way as a picture.
        ASSERT_TRUE(fs::exists(failureEntry()));
        expectTagsNameTheVideo(failureEntry());
        EXPECT_FALSE(thumbnailer.thumbnailFor(video_, 128));
        EXPECT_EQ(runCount(dir_ / "runs"), 1) << "a recorded failure is not run again";
    }
}

TEST_F(ExternalThumbnailerTest, AThumbnailerWhoseProgramIsMissingGivesWayToTheNext) {
    installFake("cp '" + (dir_ / "picture.png").string() + "' \"$2\"");
    // This second entry's TryExec names a program that is not on the path; the lookup passes over
    // it to the fake, although both claim video/mp4.
    std::ofstream(dir_ / "thumbnailers" / "absent.thumbnailer")
        << "[Thumbnailer Entry]\nTryExec=tolvane-no-such-program\nExec=tolvane-no-such-program %i %o\nMimeType=video/mp4\n";
    const auto thumbnailer = makeThumbnailer();
    ASSERT_NE(thumbnailer.thumbnailerFor(video_), nullptr);
    EXPECT_EQ(thumbnailer.thumbnailerFor(video_)->name, "fake");
    EXPECT_TRUE(thumbnailer.thumbnailFor(video_, 128));
}

TEST_F(ExternalThumbnailerTest, FilesWithoutAThumbnailerOrMissingRunNothing) {
    // Each of the inputs below is refused before any script runs, which the absent runs log shows:
    // a type with no entry, a missing file, a relative path, and a folder named like a video.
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

TEST_F(ExternalThumbnailerTest, TheInstalledVideoThumbnailerPicturesARealVideo) {
    if (std::system("command -v ffmpeg > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed to make a video";
    // Only the cache root is set, so the thumbnailer folders stay at their default; the test skips
    // when ffmpeg or a video/mp4 entry is missing.
    ExternalThumbnailer::Options options;
    options.cacheRoot = dir_ / "cache" / "thumbnails";
    const ExternalThumbnailer thumbnailer(options);
    const fs::path video = dir_ / "videos" / "test pattern.mp4";
    // The lookup runs before the video is made, so finding an entry does not need the file to
    // exist.
    if (!thumbnailer.thumbnailerFor(video)) GTEST_SKIP() << "no thumbnailer for video/mp4 is installed";
    // ffmpeg's built-in test source makes a one-second 320x240 video at 10 frames a second.
    const std::string make = "ffmpeg -v error -nostdin -f lavfi -i testsrc=duration=1:size=320x240:rate=10 -pix_fmt yuv420p '" +
                             video.string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const auto made = thumbnailer.thumbnailFor(video, 128);
    ASSERT_TRUE(made) << thumbnailer.thumbnailerFor(video)->name;
    const auto png = parsePng(readAll(*made));
    ASSERT_TRUE(png);
    EXPECT_EQ(std::max(png->width, png->height), 128u);
    // The real thumbnailer's output must also carry the video's URI tag.
    EXPECT_EQ(pngTexts(*png).at("Thumb::URI"), thumbnailFileURI(video));
}

}  // namespace
}  // namespace tolvane::test
