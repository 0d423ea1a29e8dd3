// The upload command killed with SIGKILL at random moments and started
// again each time: at the end every file is on the stand-in exactly once
// (a file it already had comes back as a duplicate, never as a second
// copy) and every row ended as success or duplicate. Run against a host
// that takes bodies in at full speed, and against one that reads them
// slowly, where a killed run's transfer is still on its way (or waiting
// in the host's buffers) when the next run starts.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "support/media_bytes.h"
#include "core/files/md5_digest.h"
#include "standin/routes_duplicates_presets.h"
#include "standin/routes_upload.h"
#include "uploads/upload_command_child.h"

namespace tolvane {
namespace {

// A run gets about a dozen files up before its kill, so these kills fall
// all along the upload and the final run still finds files left to send.
// Files and kills scale together: the time goes to every run's start.
constexpr int kFiles = 150;
constexpr int kKills = 10;

// `largeEvery`: every so many files is a large one (150 to 600 kB), whose
// body a slow host takes seconds to read; the others are a few kB.
void killAtRandomMomentsThenFinish(std::uint64_t hostReadRate, int largeEvery) {
    if (!std::getenv("TOLVANE_TEST_KEYRING")) GTEST_SKIP() << "needs the test keyring (scripts/with-test-keyring.sh)";
    ASSERT_TRUE(std::filesystem::exists(test::uploadCommandPath())) << test::uploadCommandPath();

    test::StandinService standin;
    test::TempDir dir;
    standin::duplicatesPresetsArea(standin.server())->addAlbum("N1");
    standin::uploadArea(standin.server())->setReadRate(hostReadRate);
    test::UploadCommandSetup setup(standin, dir, "uploadcrash");
    ASSERT_TRUE(setup.storeToken());

    std::vector<std::string> arguments{"--store", (dir / "Tolvane.sqlite").string(), "--user", "ana",
                                       "--gallery-uri", "/api/v2/node/N1", "--gallery-node-id", "N1",
                                       "--assume-online"};
    std::set<std::string> digests;
    std::mt19937 random(std::random_device{}());
    std::filesystem::create_directories(dir / "photos");
    for (int i = 0; i < kFiles; ++i) {
        const auto path = dir / "photos" / ("p" + std::to_string(i) + ".jpg");
        const bool large = largeEvery > 0 && i % largeEvery == 0;
        std::string content(large ? 150'000 + random() % 450'000 : 512 + random() % 4096, '\0');
        for (auto& byte : content) byte = static_cast<char>(random());
        std::ofstream(path, std::ios::binary) << test::mediaBytes(path, content);
        arguments.push_back(path.string());
        digests.insert(md5HexDigest(path));
    }
    ASSERT_EQ(digests.size(), static_cast<std::size_t>(kFiles));

    // Each run is killed at a random moment after it began to send a file
    // (starting up and checking take a while, and a kill before the first
    // transfer proves little).
    std::uniform_int_distribution<int> moment(0, 1500);
    int killed = 0;
    for (int round = 0; round < kKills; ++round) {
        auto puts = [&] {
            std::size_t count = 0;
            for (const auto& request : standin.server().requests()) count += request.method == "PUT";
            return count;
        };
        const auto putsBefore = puts();
        auto child = test::spawnUploadCommand(arguments, setup.environment(), dir / "run.log");
        ASSERT_GT(child.pid, 0);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (puts() == putsBefore && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
        if (kill(child.pid, SIGKILL) == 0) ++killed;
        test::waitForCommand(child);
    }
    const int exitCode = test::waitForCommand(test::spawnUploadCommand(arguments, setup.environment(), dir / "final.log"));

    std::ifstream finalLog(dir / "final.log");
    std::string summary;
    for (std::string line; std::getline(finalLog, line);) {
        if (line.rfind("summary", 0) == 0) summary = line;
    }
    const auto received = standin::uploadArea(standin.server())->received();
    const int putsTotal = static_cast<int>(received.size());
    std::map<std::string, int> copies;
    for (const auto& upload : received) {
        if (upload.complete) ++copies[upload.md5];
    }
    int onceOnly = 0;
    int more = 0;
    int missing = 0;
    for (const auto& digest : digests) {
        const int count = copies[digest];
        if (count == 1) ++onceOnly;
        else if (count == 0) ++missing;
        else ++more;
    }
    std::printf("crash test (host reads %s): %d files, %d kills, final exit %d, %d PUT requests, stored once %d, "
                "twice or more %d, missing %d\n%s\n",
                hostReadRate ? (std::to_string(hostReadRate / 1000) + " kB/s").c_str() : "at full speed", kFiles,
                killed, exitCode, putsTotal, onceOnly, more, missing, summary.c_str());
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(onceOnly, kFiles);
    EXPECT_EQ(more, 0);
    EXPECT_EQ(missing, 0);
    EXPECT_NE(summary.find("total=" + std::to_string(kFiles) + "\t"), std::string::npos) << summary;
    EXPECT_NE(summary.find("error=0"), std::string::npos) << summary;
    EXPECT_NE(summary.find("other=0"), std::string::npos) << summary;
}

TEST(UploadCommandCrash, KilledAtRandomMomentsEveryFileArrivesExactlyOnce) { killAtRandomMomentsThenFinish(0, 0); }

// A killed run's transfer may still complete at the host after the next
// run has started: that run must not send the file a second time.
TEST(UploadCommandCrash, KilledAtRandomMomentsWhileTheHostReadsSlowlyEveryFileArrivesExactlyOnce) {
    killAtRandomMomentsThenFinish(150'000, 10);
}

// Two runs started together on one store: the store's lock lets exactly
// one run; the other says who holds the store and exits 4 at once. The
// first file stalls at the host until the other has exited, so the winner
// cannot finish before the loser even looks.
TEST(UploadCommandCrash, TwoRunsStartedTogetherOnOneStoreOneRunsAndEveryFileArrivesOnce) {
    if (!std::getenv("TOLVANE_TEST_KEYRING")) GTEST_SKIP() << "needs the test keyring (scripts/with-test-keyring.sh)";
    test::StandinService standin;
    test::TempDir dir;
    standin::duplicatesPresetsArea(standin.server())->addAlbum("N1");
    auto host = standin::uploadArea(standin.server());
    test::UploadCommandSetup setup(standin, dir, "uploadtwice");
    ASSERT_TRUE(setup.storeToken());
    std::vector<std::string> arguments{"--store", (dir / "Tolvane.sqlite").string(), "--user", "ana",
                                       "--gallery-uri", "/api/v2/node/N1", "--gallery-node-id", "N1",
                                       "--assume-online"};
    std::set<std::string> digests;
    std::filesystem::create_directories(dir / "photos");
    constexpr int kTwiceFiles = 30;
    for (int i = 0; i < kTwiceFiles; ++i) {
        const auto path = dir / "photos" / ("t" + std::to_string(i) + ".jpg");
        std::ofstream(path, std::ios::binary)
            << test::mediaBytes(path, std::string(1000 + i, static_cast<char>('A' + i % 26)));
        arguments.push_back(path.string());
        digests.insert(md5HexDigest(path));
        host->script(path.filename().string(), standin::UploadScript::stallAfterBytes(1));
    }
    const std::vector<test::CommandChild> runs{
        test::spawnUploadCommand(arguments, setup.environment(), dir / "first.log"),
        test::spawnUploadCommand(arguments, setup.environment(), dir / "second.log")};
    // The loser exits while the winner's uploads stall; a hang (both
    // running) is the fault, bounded here so the test ends.
    const auto [loser, loserStatus] = test::waitForFirstOf(runs, std::chrono::seconds(60));
    host->releaseStalled();
    for (int i = 0; i < kTwiceFiles; ++i) host->script("t" + std::to_string(i) + ".jpg", standin::UploadScript{});
    host->releaseStalled();
    ASSERT_NE(loser, -1) << "neither run gave way within a minute";
    const auto& winner = runs[loser == 0 ? 1 : 0];
    const int winnerStatus = test::waitForCommandWithin(winner, std::chrono::seconds(300));

    std::ifstream loserLog(dir / (loser == 0 ? "first.log" : "second.log"));
    const std::string loserText((std::istreambuf_iterator<char>(loserLog)), std::istreambuf_iterator<char>());
    EXPECT_EQ(loserStatus, 4) << loserText;
    EXPECT_NE(loserText.find("is in use by process " + std::to_string(winner.pid) + " (tolvane-upload)"),
              std::string::npos)
        << loserText;
    EXPECT_EQ(loserText.find("started\t"), std::string::npos) << "the loser touched the queue: " << loserText;
    EXPECT_EQ(winnerStatus, 0);

    std::map<std::string, int> copies;
    for (const auto& upload : host->received()) {
        if (upload.complete) ++copies[upload.md5];
    }
    for (const auto& digest : digests) EXPECT_EQ(copies[digest], 1) << digest;
}

}  // namespace
}  // namespace tolvane
