// The upload command asked to end from outside while it sends files
// (SIGTERM at a logout or a shutdown, SIGHUP when its terminal goes, SIGINT
// for Ctrl+C) ends as a quit, not as a kill: it says it stopped, keeps every row, merges the store's
// log into the file, and holds the file whose transfer it cut off for its
// late copy; and only then does it end by the signal, so the shell sees 143,
// 130 or 129, never success. The next run sends every file exactly once.

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "core/files/md5_digest.h"
#include "standin/routes_duplicates_presets.h"
#include "standin/routes_upload.h"
#include "store/entities/upload_entity.h"
#include "store/stack/data_manager.h"
#include "support/media_bytes.h"
#include "uploads/upload_command_child.h"

namespace tolvane {
namespace {

std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(UploadCommandSignals, EndingSignalsStopTheRunAsAQuitAndTheNextRunSendsEachFileOnce) {
    if (!std::getenv("TOLVANE_TEST_KEYRING")) GTEST_SKIP() << "needs the test keyring (scripts/with-test-keyring.sh)";
    ASSERT_TRUE(std::filesystem::exists(test::uploadCommandPath())) << test::uploadCommandPath();
    for (const int ending : {SIGTERM, SIGINT, SIGHUP}) {
        const std::string name = strsignal(ending);
        SCOPED_TRACE(name);
        test::StandinService standin;
        test::TempDir dir;
        standin::duplicatesPresetsArea(standin.server())->addAlbum("N1");
        auto host = standin::uploadArea(standin.server());
        test::UploadCommandSetup setup(standin, dir, "uploadsignal" + std::to_string(ending));
        ASSERT_TRUE(setup.storeToken());
        const auto store = dir / "Tolvane.sqlite";
        std::vector<std::string> arguments{"--store", store.string(), "--user", "ana", "--gallery-uri",
                                           "/api/v2/node/N1", "--gallery-node-id", "N1", "--assume-online"};
        std::map<std::string, int> digests;
        for (int i = 0; i < 6; ++i) {
            const auto path = dir / ("s" + std::to_string(i) + ".jpg");
            std::ofstream(path, std::ios::binary) << test::mediaBytes(path, std::string(2000 + i, 'a' + i));
            arguments.push_back(path.string());
            digests[md5HexDigest(path)] = 0;
        }
        // One transfer is under way, part of its file sent, when the signal comes.
        host->script("s0.jpg", standin::UploadScript::stallAfterBytes(1));

        auto child = test::spawnUploadCommand(arguments, setup.environment(), dir / "first.log");
        ASSERT_GT(child.pid, 0);
        ASSERT_TRUE(host->waitForStalled(1, std::chrono::seconds(60)));
        ASSERT_EQ(kill(child.pid, ending), 0);
        const int status = test::waitForCommandWithin(child, std::chrono::seconds(60));
        host->script("s0.jpg", standin::UploadScript{});
        host->releaseStalled();
        const std::string first = readAll(dir / "first.log");
        // Ended by the signal itself once everything is kept, as the shell
        // sees it: a script or a Ctrl+C loop stops there.
        EXPECT_EQ(status, 128 + ending) << first;
        EXPECT_NE(first.find("stopped\t" + std::string(ending == SIGTERM  ? "SIGTERM"
                                                         : ending == SIGINT ? "SIGINT"
                                                                            : "SIGHUP")),
                  std::string::npos)
            << first;
        EXPECT_NE(first.find("summary\ttotal=6\t"), std::string::npos) << first;
        // The log is merged into the store file and emptied.
        std::error_code error;
        const auto logSize = std::filesystem::file_size(store.string() + "-wal", error);
        EXPECT_TRUE(error || logSize == 0) << logSize;
        {
            // Every row kept; none left in flight; the cut-off one held.
            auto kept = DataManager::open(store);
            auto rows = kept->mainContext()->fetch<UploadEntity>(FetchRequest(UploadEntity::entityDescription()));
            EXPECT_EQ(rows.size(), 6u);
            for (const auto& row : rows) {
                EXPECT_NE(row->rawStatus(), 1) << row->sourceFileURL();
                EXPECT_NE(row->rawStatus(), 11) << row->sourceFileURL();
                if (row->sourceFileURL().filename() == "s0.jpg") {
                    EXPECT_TRUE(row->resendNotBefore().has_value());
                }
            }
            kept->persistentStore()->checkpointAndTruncateLog();
        }

        std::string second;
        EXPECT_EQ(setup.run(arguments, &second), 0) << second;
        for (const auto& upload : host->received()) {
            if (upload.complete) ++digests[upload.md5];
        }
        for (const auto& [digest, copies] : digests) EXPECT_EQ(copies, 1) << digest << "\n" << first << second;
    }
}

}  // namespace
}  // namespace tolvane
