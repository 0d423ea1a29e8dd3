// The upload command behind a proxy that takes the photo's body in a few
// seconds and carries it on far slower: the acknowledgements show the
// proxy's pace, not the uplink's. Killed or asked to end once the whole
// photo left it, the next run holds the photo for its crossing of the slow
// uplink (its rate set lower for the test) and finds the copy that crossed
// meanwhile: one copy at the service, counted as sent, none as a duplicate.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>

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

// The proxy takes the 1 MB photo in about 3 s, long enough for a pace to
// be measured past the first second, and carries it on at 30 kB/s: about
// 33 s in all. A hold reckoned on the pace acknowledged ends after about
// 16 s; the command's slow uplink is set to the same 30 kB/s, and the next
// run asks for the copy during its hold, so it ends once the copy crossed.
constexpr std::uint64_t kProxyTakesRate = 350'000;  // bytes a second
constexpr std::uint64_t kProxyForwardsRate = 30'000;
constexpr std::size_t kProxiedPhotoBytes = 1'000'000;
// A short reply limit keeps the hold short: the photo's crossing at 30 kB/s
// (34 s) and 20 s, or 10 s to store plus the crossing with its margin.
constexpr int kProxyReplyLimitSeconds = 20;

class UploadCommandProxyTest : public ::testing::TestWithParam<int> {};

TEST_P(UploadCommandProxyTest, StoppedOnceAProxyTookThePhotoItsCopyCrossesOnceAndIsFound) {
    if (!std::getenv("TOLVANE_TEST_KEYRING")) GTEST_SKIP() << "needs the test keyring (scripts/with-test-keyring.sh)";
    ASSERT_TRUE(std::filesystem::exists(test::uploadCommandPath())) << test::uploadCommandPath();
    const int ending = GetParam();
    test::StandinService standin;
    test::TempDir dir;
    standin::duplicatesPresetsArea(standin.server())->addAlbum("N1");
    auto host = standin::uploadArea(standin.server());
    test::SlowUplink proxy(standin.port(), kProxyTakesRate, test::SlowUplink::BufferingProxy{kProxyForwardsRate});
    ASSERT_GT(proxy.port(), 0);
    proxy.aimPrograms();  // before the setup writes the command's information file
    {
        nlohmann::json keys = mainBundle().keys();
        keys["SlowUplinkBytesPerSecond"] = kProxyForwardsRate;
        setMainBundle(BundleInfo(keys));
    }
    test::UploadCommandSetup setup(standin, dir, "proxy" + std::to_string(ending), kProxyReplyLimitSeconds);
    ASSERT_TRUE(setup.storeToken());
    const auto photo = dir / "proxied.jpg";
    std::mt19937 random(static_cast<unsigned>(ending));
    std::string content(kProxiedPhotoBytes, '\0');
    for (auto& byte : content) byte = static_cast<char>(random());
    std::ofstream(photo, std::ios::binary) << test::mediaBytes(photo, content);
    const std::vector<std::string> arguments{"--store", (dir / "Tolvane.sqlite").string(), "--user", "ana",
                                             "--gallery-uri", "/api/v2/node/N1", "--gallery-node-id", "N1",
                                             "--assume-online", photo.string()};

    auto child = test::spawnUploadCommand(arguments, setup.environment(), dir / "first.log");
    ASSERT_GT(child.pid, 0);
    // The proxy took the whole photo; its copy is still crossing.
    ASSERT_TRUE(proxy.waitUntilCarriedAndQuiet(std::filesystem::file_size(photo), 500ms, 60s));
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
    std::printf("behind a buffering proxy, %s: the next run ended %.0f s after the stop\n%s\n", strsignal(ending),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count(), second.c_str());
    for (const auto& [digest, count] : copies) EXPECT_EQ(count, 1) << digest << "\n" << second;
    EXPECT_NE(second.find("success=1"), std::string::npos) << second;
    EXPECT_NE(second.find("duplicate=0"), std::string::npos) << second;
}

INSTANTIATE_TEST_SUITE_P(Endings, UploadCommandProxyTest, ::testing::Values(SIGKILL, SIGTERM),
                         [](const auto& info) { return std::string(info.param == SIGKILL ? "Kill" : "Term"); });

}  // namespace
}  // namespace tolvane
