// The upload command on a slow uplink, killed or asked to end while a
// photo's transfer is under way: the next run holds the photo before it
// checks it again, and at the end each photo is stored once and counted as
// sent, none as a duplicate. First with the host itself reading slowly (20
// kB/s, photos of about 1 MB), then over a slow link whose queue still
// carries the photo's last bytes for half a minute after the command went.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/files/md5_digest.h"
#include "platform/bundle_info.h"
#include "standin/routes_duplicates_presets.h"
#include "standin/routes_upload.h"
#include "support/media_bytes.h"
#include "support/slow_uplink.h"
#include "uploads/upload_command_child.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kSlowUplink = 20'000;  // bytes a second
constexpr std::size_t kPhotoBytes = 935'000;

TEST(UploadCommandSlowLink, StoppedMidTransferOnASlowUplinkEachPhotoArrivesOnceAndCountsAsSent) {
    if (!std::getenv("TOLVANE_TEST_KEYRING")) GTEST_SKIP() << "needs the test keyring (scripts/with-test-keyring.sh)";
    ASSERT_TRUE(std::filesystem::exists(test::uploadCommandPath())) << test::uploadCommandPath();
    std::mt19937 random(7);
    for (const int ending : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(strsignal(ending));
        test::StandinService standin;
        test::TempDir dir;
        standin::duplicatesPresetsArea(standin.server())->addAlbum("N1");
        auto host = standin::uploadArea(standin.server());
        host->setReadRate(kSlowUplink);
        // The command is told the slowest uplink it may cross: this one.
        {
            nlohmann::json keys = mainBundle().keys();
            keys["SlowUplinkBytesPerSecond"] = kSlowUplink;
            setMainBundle(BundleInfo(keys));
        }
        test::UploadCommandSetup setup(standin, dir, "uploadslow" + std::to_string(ending));
        ASSERT_TRUE(setup.storeToken());
        std::vector<std::string> arguments{"--store", (dir / "Tolvane.sqlite").string(), "--user", "ana",
                                           "--gallery-uri", "/api/v2/node/N1", "--gallery-node-id", "N1",
                                           "--assume-online"};
        std::map<std::string, int> copies;
        const auto photo = dir / "slow.jpg";
        std::string content(kPhotoBytes, '\0');
        for (auto& byte : content) byte = static_cast<char>(random());
        std::ofstream(photo, std::ios::binary) << test::mediaBytes(photo, content);
        arguments.push_back(photo.string());
        copies[md5HexDigest(photo)] = 0;

        auto child = test::spawnUploadCommand(arguments, setup.environment(), dir / "first.log");
        ASSERT_GT(child.pid, 0);
        const auto puts = [&] {
            int count = 0;
            for (const auto& request : standin.server().requests()) count += request.method == "PUT";
            return count;
        };
        const auto limit = std::chrono::steady_clock::now() + 60s;
        while (puts() == 0 && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(5ms);
        ASSERT_EQ(puts(), 1);
        // Stopped near the end of the transfer: at this pace the photo takes
        // about 47 s; what is left of it is in the connection's buffers.
        std::this_thread::sleep_for(42s);
        const auto stopped = std::chrono::steady_clock::now();
        ASSERT_EQ(kill(child.pid, ending), 0);
        test::waitForCommandWithin(child, 60s);

        std::string second;
        EXPECT_EQ(setup.run(arguments, &second), 0) << second;
        for (const auto& upload : host->received()) {
            if (upload.complete) ++copies[upload.md5];
        }
        std::printf("slow uplink, %s: %d PUT requests, the next run ended %.0f s after the stop\n%s\n",
                    strsignal(ending), puts(),
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count(), second.c_str());
        for (const auto& [digest, count] : copies) EXPECT_EQ(count, 1) << digest << "\n" << second;
        EXPECT_NE(second.find("success=1"), std::string::npos) << second;
        EXPECT_NE(second.find("duplicate=0"), std::string::npos) << second;
    }
}

// 10 kB/s, and a queue as deep as the photo: the photo's last byte reaches
// the host about 30 s after it left the command, where a hold reckoned on a
// fixed pace (or on what the command's buffers took at once) ends sooner.
constexpr std::uint64_t kSlowerUplink = 10'000;
constexpr std::size_t kQueuedPhotoBytes = 300'000;

TEST(UploadCommandSlowLink, StoppedOnceThePhotoLeftItsLateCopyIsItsOwnUpload) {
    if (!std::getenv("TOLVANE_TEST_KEYRING")) GTEST_SKIP() << "needs the test keyring (scripts/with-test-keyring.sh)";
    ASSERT_TRUE(std::filesystem::exists(test::uploadCommandPath())) << test::uploadCommandPath();
    std::mt19937 random(11);
    for (const int ending : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(strsignal(ending));
        test::StandinService standin;
        test::TempDir dir;
        standin::duplicatesPresetsArea(standin.server())->addAlbum("N1");
        auto host = standin::uploadArea(standin.server());
        test::SlowUplink link(standin.port(), kSlowerUplink, kQueuedPhotoBytes);
        ASSERT_GT(link.port(), 0);
        link.aimPrograms();  // before the setup writes the command's information file
        test::UploadCommandSetup setup(standin, dir, "uplinkqueue" + std::to_string(ending));
        ASSERT_TRUE(setup.storeToken());
        const auto photo = dir / "queued.jpg";
        std::string content(kQueuedPhotoBytes, '\0');
        for (auto& byte : content) byte = static_cast<char>(random());
        std::ofstream(photo, std::ios::binary) << test::mediaBytes(photo, content);
        const std::vector<std::string> arguments{"--store", (dir / "Tolvane.sqlite").string(), "--user", "ana",
                                                 "--gallery-uri", "/api/v2/node/N1", "--gallery-node-id", "N1",
                                                 "--assume-online", photo.string()};

        auto child = test::spawnUploadCommand(arguments, setup.environment(), dir / "first.log");
        ASSERT_GT(child.pid, 0);
        // The whole photo went over the link; its copy is still on its way.
        ASSERT_TRUE(link.waitUntilCarriedAndQuiet(std::filesystem::file_size(photo), 500ms, 120s));
        ASSERT_EQ(host->completeCount(), 0u) << "the copy arrived before the command was stopped";
        const auto stopped = std::chrono::steady_clock::now();
        ASSERT_EQ(kill(child.pid, ending), 0);
        test::waitForCommandWithin(child, 60s);

        std::string second;
        EXPECT_EQ(setup.run(arguments, &second), 0) << second;
        std::map<std::string, int> copies{{md5HexDigest(photo), 0}};
        for (const auto& upload : host->received()) {
            if (upload.complete) ++copies[upload.md5];
        }
        std::printf("slow uplink with a queue, %s: the next run ended %.0f s after the stop\n%s\n", strsignal(ending),
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count(), second.c_str());
        for (const auto& [digest, count] : copies) EXPECT_EQ(count, 1) << digest << "\n" << second;
        EXPECT_NE(second.find("success=1"), std::string::npos) << second;
        EXPECT_NE(second.find("duplicate=0"), std::string::npos) << second;
    }
}

}  // namespace
}  // namespace tolvane
