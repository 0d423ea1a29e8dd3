// Real recordings and photos with the flaws their decoders read past
// (tests/support/flawed_media.h: cut at their start or end, a camcorder's
// DV AVI of one interleaved stream, a PNG cut in its one image chunk, ...)
// go up once each when queued, as any photo does: none is refused by the
// content check on the way.

#include <gtest/gtest.h>

#include "api/limits/upload_limits_manager.h"
#include "core/files/md5_digest.h"
#include "support/flawed_media.h"
#include "uploads/upload_manager_fixture.h"
#include "uploads/upload_status.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

class UploadRealFlawedMediaTest : public test::UploadManagerTest {};

TEST_F(UploadRealFlawedMediaTest, EachIsSentOnce) {
    const fs::path made = dir / "made";
    fs::create_directories(made);
    const auto flawed = test::flawed_media::makeFlawedMedia(made);
    if (flawed.empty()) GTEST_SKIP() << "ffmpeg, cjpeg and python3 make the recordings";
    makeManager();
    // The kinds the built-in limits the manager classifies by take.
    std::vector<fs::path> files;
    std::vector<FileMediaAssetRef> assets;
    for (const auto& f : flawed) {
        const fs::path file = dir / f.name;
        const auto type = UploadLimitsManager::fileType(file, UploadLimitsPtr{});
        if (!type) continue;
        test::flawed_media::writeAll(file, f.bytes);
        files.push_back(file);
        assets.push_back(asset(file, *type));
    }
    const auto names = [&] {
        std::string all;
        for (const auto& file : files) all += file.filename().string() + "; ";
        return all;
    }();
    for (const char* needed : {"cut by 20000 bytes.mpeg", "camcorder type 1.avi", "one image chunk cut.png"}) {
        ASSERT_NE(names.find(needed), std::string::npos) << needed << " is not among " << names;
    }
    queue(std::move(assets));
    ASSERT_TRUE(waitUntilIdle(std::chrono::seconds(60)));
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        EXPECT_EQ(statusOf(file), UploadCode::success) << (row(file) ? row(file)->errorMessage().value_or("") : "");
        EXPECT_EQ(uploads->putsOf(md5HexDigest(file)), 1);
    }
}

}  // namespace
}  // namespace tolvane
