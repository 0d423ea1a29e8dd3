#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/directory_tree_watcher.h"
#include "platform/executor.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Watchers start and stop while another thread keeps changing the tree and
// events are delivered on a serial executor: no callback may run after its
// watcher is gone, and no watch may be left behind.
TEST(DirectoryTreeWatcherConcurrencyTest, StartAndStopWhileTheTreeChanges) {
    test::TempDir dir;
    fs::create_directories(dir / "a/b");
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        for (int i = 0; writing; ++i) {
            const fs::path sub = dir / "a" / ("d" + std::to_string(i % 7));
            std::error_code ignored;
            fs::create_directories(sub, ignored);
            std::ofstream(sub / "f.jpg") << i;
            if (i % 5 == 0) fs::remove_all(sub, ignored);
        }
    });
    const auto before = inotifyWatchCountOfProcess();
    SerialExecutor delivery("watcher delivery");
    for (int round = 0; round < 30; ++round) {
        auto alive = std::make_shared<std::atomic<bool>>(true);
        std::atomic<int> changes{0};
        DirectoryTreeWatcherEvents events;
        events.changed = [alive, &changes] {
            EXPECT_TRUE(alive->load()) << "a change arrived after the watcher was stopped";
            ++changes;
        };
        std::error_code error;
        auto watcher = DirectoryTreeWatcher::start(dir.path(), delivery, events, error);
        ASSERT_TRUE(watcher) << error.message();
        watcher->waitUntilTreeWatched(5s);
        watcher->stop();
        alive->store(false);
        delivery.sync([] {});
    }
    writing = false;
    writer.join();
    EXPECT_EQ(inotifyWatchCountOfProcess(), before);
}

}  // namespace
}  // namespace tolvane
