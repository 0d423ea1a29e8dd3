// A host that takes a photo's whole body at once and stores it only later
// (a busy service, or a proxy in front of a slow link): the command is
// killed, or asked to end, once the host holds the body and before its copy
// is stored. Its transfer measured no pace of the link past that first hop,
// so the next run holds the photo as long as the upload would have waited
// for the service's answer, finds the copy that landed meanwhile as its own
// upload, and sends nothing more: the photo is stored once.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "core/files/md5_digest.h"
#include "standin/routes_duplicates_presets.h"
#include "standin/routes_upload.h"
#include "support/media_bytes.h"
#include "uploads/late_copy_window.h"
#include "uploads/upload_command_child.h"

namespace tolvane {
namespace {

// The host stores the body this long after it read it; the upload waits for
// its answer a little longer (the deployment's reply limit), so the answer
// would have come.
constexpr std::chrono::seconds kStoreDelay{24};
constexpr int kReplyLimitSeconds = 28;

bool hostHoldsWholeBody(const standin::UploadArea& host, const std::string& digest) {
    for (const auto& upload : host.received()) {
        if (upload.complete && upload.md5 == digest) return true;
    }
    return false;
}

TEST(UploadCommandLateStore, APhotoTheHostTookWholeAndStoresLateIsStoredOnceAfterAKillOrAnEnd) {
    if (!std::getenv("TOLVANE_TEST_KEYRING")) GTEST_SKIP() << "needs the test keyring (scripts/with-test-keyring.sh)";
    ASSERT_TRUE(std::filesystem::exists(test::uploadCommandPath())) << test::uploadCommandPath();
    for (const int ending : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(strsignal(ending));
        test::StandinService standin;
        test::TempDir dir;
        standin::duplicatesPresetsArea(standin.server())->addAlbum("N1");
        auto host = standin::uploadArea(standin.server());
        test::UploadCommandSetup setup(standin, dir, "uploadlatestore" + std::to_string(ending), kReplyLimitSeconds);
        ASSERT_TRUE(setup.storeToken());

        // A small photo: a hold reckoned on the slowest pace from its size
        // ends long before the host stores it.
        const auto photo = dir / "late.jpg";
        std::string body(30'000, '\0');
        std::mt19937 random(std::random_device{}());
        for (auto& byte : body) byte = static_cast<char>(random());
        std::ofstream(photo, std::ios::binary) << test::mediaBytes(photo, body);
        const std::string digest = md5HexDigest(photo);
        ASSERT_LT(lateCopyWindow(std::filesystem::file_size(photo)) + std::chrono::seconds(5), kStoreDelay);
        host->script("late.jpg", standin::UploadScript::slow(kStoreDelay));

        const auto store = dir / "Tolvane.sqlite";
        const std::vector<std::string> arguments{"--store",          store.string(), "--user", "ana",
                                                 "--gallery-uri",    "/api/v2/node/N1",
                                                 "--gallery-node-id", "N1",           "--assume-online",
                                                 photo.string()};
        auto child = test::spawnUploadCommand(arguments, setup.environment(), dir / "first.log");
        ASSERT_GT(child.pid, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!hostHoldsWholeBody(*host, digest) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(hostHoldsWholeBody(*host, digest)) << "the photo never reached the host";
        ASSERT_TRUE(host->images().empty()) << "stored before the command ended";
        ASSERT_EQ(kill(child.pid, ending), 0);
        EXPECT_EQ(test::waitForCommandWithin(child, std::chrono::seconds(60)), 128 + ending);

        std::string second;
        EXPECT_EQ(setup.run(arguments, &second), 0) << second;
        int copies = 0;
        for (const auto& upload : host->received()) copies += upload.complete && upload.md5 == digest;
        EXPECT_EQ(copies, 1) << second;
        EXPECT_EQ(host->images().size(), 1u) << second;
        EXPECT_NE(second.find("\tsuccess=1\t"), std::string::npos) << second;
    }
}

}  // namespace
}  // namespace tolvane
