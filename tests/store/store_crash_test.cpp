// A process that saves in a loop is killed with SIGKILL at random moments.
// After each kill the store must open, pass SQLite's integrity check, and
// hold every row of every save the child saw return, each save whole.

#include <cstdlib>
#include <iostream>
#include <random>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "store/entities/upload_album_entity.h"
#include "store/entities/upload_entity.h"
#include "store/stack/data_manager.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

constexpr const char* kStoreVariable = "TOLVANE_CRASH_STORE";
constexpr const char* kRoundVariable = "TOLVANE_CRASH_ROUND";

// Run only as the child of the test below. Each save holds a batch of rows
// tagged "<round>-<batch>-<i>" and renames the batch's gallery; a line
// "saved <round>-<batch> <rows>" follows once save() has returned. Every
// other save does not wait for the disk, and the log is checkpointed (and
// started again) by the store's thread every few dozen pages, so kills land
// in those too.
TEST(StoreCrashChild, DISABLED_SavesInALoop) {
    const char* file = std::getenv(kStoreVariable);
    const char* round = std::getenv(kRoundVariable);
    ASSERT_TRUE(file != nullptr && round != nullptr);
    auto manager = DataManager::open(file);
    manager->persistentStore()->durability().setCheckpointFrames(64);
    auto context = manager->newPrivateContext("crash child");
    for (int batch = 0;; ++batch) {
        const int rows = 1 + batch % 17;
        const std::string tag = std::string(round) + "-" + std::to_string(batch);
        context->performAndWait([&] {
            for (int i = 0; i < rows; ++i) {
                auto upload = UploadEntity::findOrCreate("/photos/" + tag + "-" + std::to_string(i),
                                                         "/album/" + std::to_string(batch % 3), *context);
                upload->setRawStatus(static_cast<std::int16_t>(i % 13));
                upload->album()->setName(tag);
            }
            if (batch % 2 == 0) context->save();
            else context->saveWithoutSync();
        });
        std::cout << "saved " << tag << " " << rows << std::endl;
    }
}

TEST(StoreCrashTest, EverySavedRowSurvivesAKillAtARandomMoment) {
    test::TempDir dir;
    const auto file = dir / "Tolvane.sqlite";
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> lifetime(50, 800);

    std::map<std::string, int> confirmed;  // batch tag -> rows
    for (int round = 0; round < 6; ++round) {
        test::RunningChild child("StoreCrashChild.DISABLED_SavesInALoop",
                                 {{kStoreVariable, file.string()}, {kRoundVariable, std::to_string(round)}});
        ASSERT_TRUE(child.started());
        const auto killAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(lifetime(random));
        // Wait for the first save, then let it run until the chosen moment.
        auto record = [&confirmed](const std::string& line) {
            if (!line.starts_with("saved ")) return;
            const auto space = line.rfind(' ');
            confirmed[line.substr(6, space - 6)] = std::stoi(line.substr(space + 1));
        };
        bool first = false;
        while (!first) {
            auto line = child.readLine(std::chrono::seconds(20));
            ASSERT_TRUE(line) << "the child saved nothing";
            record(*line);
            first = line->starts_with("saved ");
        }
        while (std::chrono::steady_clock::now() < killAt) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(killAt - std::chrono::steady_clock::now());
            if (auto line = child.readLine(std::max(left, std::chrono::milliseconds(1)))) record(*line);
        }
        child.kill();
        while (auto line = child.readLine(std::chrono::milliseconds(100))) record(*line);

        // Reopening recovers the journal; the file must be sound.
        auto manager = DataManager::open(file);
        std::string integrity;
        std::map<std::string, int> stored;
        manager->persistentStore()->withConnection([&](SqliteConnection& connection) {
            integrity = connection.pragmaText("integrity_check");
            auto& rows = connection.prepare(R"(SELECT "uniqueIdentifier" FROM "UploadEntity")");
            while (rows.step()) {
                const auto key = std::get<std::string>(rows.column(0));
                // "/photos/<round>-<batch>-<i>/album/<n>" -> "<round>-<batch>"
                const auto name = key.substr(8, key.find("/album/") - 8);
                ++stored[name.substr(0, name.rfind('-'))];
            }
            rows.reset();
        });
        ASSERT_EQ(integrity, "ok");
        for (const auto& [tag, rows] : confirmed) {
            EXPECT_EQ(stored[tag], rows) << "batch " << tag << " was reported saved";
        }
        // A save the child did not live to confirm is either all there or
        // not there at all.
        for (const auto& [tag, rows] : stored) {
            const int batch = std::stoi(tag.substr(tag.find('-') + 1));
            EXPECT_EQ(rows, 1 + batch % 17) << "batch " << tag << " is partly stored";
        }
    }
    EXPECT_GE(confirmed.size(), 6u);  // at least one confirmed save per round
}

}  // namespace
}  // namespace tolvane
