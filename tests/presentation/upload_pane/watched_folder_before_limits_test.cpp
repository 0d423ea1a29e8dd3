// A first start whose watched folder holds pictures and videos of kinds the
// built-in limits leave out (TIFF, WebP, AVIF, Matroska, WebM), while the
// service holds the account's upload limits back: once the account's
// answer comes, every file of its kinds is sent, has a tile in the folder's
// pane and is counted in the folder's state, as the same listing answers
// all three. The files are made by ffmpeg and heif-enc at run time.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "api/limits/tq_api_upload_limits_provider.h"
#include "api/limits/upload_limits_manager.h"
#include "autoupload/auto_upload_folder.h"
#include "autoupload/auto_upload_manager_fixture.h"
#include "autoupload/folder_scan_environment.h"
#include "presentation/upload_pane/folder_content_data_source.h"
#include "presentation/upload_pane/upload_data_source_factory.h"
#include "standin/routes_limits_flags.h"

namespace tolvane::test {
namespace {

using nlohmann::json;

// The stand-in's usual limits, with the kinds the built-in ones lack.
json limitsTakingEveryKind(const std::string& username) {
    json response = standin::standardUploadLimitsResponse(username);
    const auto accept = [](json& limit, std::initializer_list<std::pair<const char*, const char*>> types) {
        for (const auto& [extension, mime] : types) {
            limit["AcceptedFileTypes"].push_back(
                {{"Extension", extension}, {"Mime", mime}, {"MagicBytes", json::array()}, {"ByteOffset", 0}});
        }
    };
    for (json& limit : response["UserUploadLimits"]) {
        if (limit["Type"] == "Image") accept(limit, {{"tif", "image/tiff"}, {"webp", "image/webp"}, {"avif", "image/avif"}});
        if (limit["Type"] == "Video") accept(limit, {{"mkv", "video/x-matroska"}, {"webm", "video/webm"}});
    }
    return response;
}

class WatchedFolderBeforeLimitsTest : public AutoUploadManagerTest {
protected:
    void TearDown() override {
        source.reset();
        standin.server().releaseHeld();
        AutoUploadManagerTest::TearDown();
    }

    void make(const std::string& command) {
        ASSERT_EQ(std::system((command + " > /dev/null 2>&1").c_str()), 0) << command;
    }

    std::shared_ptr<FolderContentDataSource> folderSource(const std::shared_ptr<AutoUploadFolder>& folder) {
        ApplicationServices services;
        services.dataManager = store;
        services.autoUploadManager = manager;
        services.folderManager = folders;
        source = makeUploadDataSource(services, {}, WatchedFolderItem{folder});
        return std::dynamic_pointer_cast<FolderContentDataSource>(source);
    }

    std::vector<std::string> tiles(FolderContentDataSource& content) {
        std::vector<std::string> names;
        for (int section = 0; section < content.numberOfSections(); ++section) {
            for (int item = 0; item < content.numberOfItems(section); ++item) {
                names.push_back(content.file({section, item})->url().filename().string());
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::shared_ptr<UploadDataSource> source;
};

TEST_F(WatchedFolderBeforeLimitsTest, EveryFileOfTheAccountsKindsGetsATileAndACountOnceItsLimitsCome) {
    const std::string at = "'" + watched.string() + "/";
    const std::string picture = "ffmpeg -v error -nostdin -f lavfi -i testsrc=size=320x240 -frames:v 1 -y ";
    const std::string video = "ffmpeg -v error -nostdin -f lavfi -i testsrc=duration=0.5:size=320x240:rate=25 -y ";
    make(picture + at + "scan.tif'");
    make(picture + "-c:v libwebp " + at + "photo.webp'");
    make(picture + at + "frame.png'");
    make("heif-enc -A -q 60 -o " + at + "still.avif' " + at + "frame.png'");
    make(video + "-pix_fmt yuv420p " + at + "clip.mkv'");
    make(video + "-c:v libvpx " + at + "clip.webm'");
    if (HasFatalFailure()) return;
    std::filesystem::remove(watched / "frame.png");
    writeFile("beach.jpg", "a photo");
    const std::vector<std::string> everyFile{"beach.jpg", "clip.mkv", "clip.webm", "photo.webp", "scan.tif", "still.avif"};

    // The account's limits are asked by the first listing and held.
    standin::limitsFlagsArea(standin.server())->setUploadLimitsResponse(kUser, limitsTakingEveryKind(kUser));
    const std::string limitsPath = std::string("/api/v2/user/") + kUser + "!uploadlimits";
    standin.server().setFault(limitsPath, standin::Fault::holdUntilReleased());
    setFolderScanEnvironment({[] { return std::optional<std::string>(kUser); },
                              std::make_shared<UploadLimitsManager>(std::make_shared<TQAPIUploadLimitsProvider>(api))});
    start(false);
    auto folder = folders->folders().front();
    auto content = folderSource(folder);
    ASSERT_NE(content, nullptr);
    const auto applied = content->appliedListings();
    content->reloadUploads();
    ASSERT_TRUE(mainQueue().runUntil([&] { return content->appliedListings() > applied; }));
    ASSERT_TRUE(standin.server().waitForHeld(1));
    // Meanwhile the built-in kinds decide: the photo alone.
    EXPECT_EQ(tiles(*content), std::vector<std::string>{"beach.jpg"});
    manager->setPause(std::nullopt);

    standin.server().releaseHeld();
    const auto counted = [&] {
        const auto state = manager->workState(folder);
        return state && state->total == 6 && state->completed == 6;
    };
    const auto sent = [&] {
        return std::all_of(everyFile.begin(), everyFile.end(), [&](const std::string& name) { return receivedCount(name) == 1; });
    };
    ASSERT_TRUE(mainQueue().runUntil([&] { return sent() && counted() && tiles(*content) == everyFile; }, std::chrono::seconds(60)))
        << "tiles " << tiles(*content).size() << ", counted " << (manager->workState(folder) ? manager->workState(folder)->total : -1)
        << ", sent " << sent();
    EXPECT_TRUE(waitUntilIdle());
    for (const auto& name : everyFile) EXPECT_EQ(receivedCount(name), 1u) << name;
}

}  // namespace
}  // namespace tolvane::test
