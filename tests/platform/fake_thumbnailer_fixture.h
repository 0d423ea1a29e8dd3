/*
 * Gives each test a temporary folder holding a thumbnailers folder, a videos folder with one small
 * .mp4, and a one-pixel PNG whose Thumb::URI tag names some other file. installFake writes a shell
 * script that logs a line to a runs file before its body, and registers it as fake.thumbnailer for
 * video/mp4; makeThumbnailer then points an ExternalThumbnailer at that folder and at a cache
 * inside the temporary folder. failureEntry asks a second thumbnailer over the same cache root
 * where the video's failure record would be kept. The remaining helpers read files back, count
 * logged runs, and check permissions and PNG tags.
 */
#pragma once
// Fake thumbnailers for the thumbnail tests: small shell scripts installed
// as a .thumbnailer for video/mp4 in a folder of the test's own, over a
// cache folder of its own.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "platform/thumbnails/external_thumbnailer.h"
#include "platform/thumbnails/png_chunks.h"
#include "support/temp_dir.h"

namespace tolvane::test {

namespace fs = std::filesystem;

inline std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline int runCount(const fs::path& log) {
    std::ifstream in(log);
    int count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    return count;
}

inline mode_t modeOf(const fs::path& path) {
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

    TempDir dir_;
    fs::path video_;
};

}  // namespace tolvane::test
