// A row in flight is the object the pump started: its start, its check, its
// progress and its end find it in the main context instead of reading it
// from the store once more per report. Counted in rows the store reads by
// id, not in time.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "store/stack/persistent_store.h"
#include "uploads/upload_manager_fixture.h"

namespace tolvane::test {
namespace {

class UploadRowReadsTest : public UploadManagerTest {
protected:
    std::uint64_t rowsReadByKey() const { return store->persistentStore()->rowsReadByKey(); }
};

TEST_F(UploadRowReadsTest, TheReportsOfRunningUploadsReadNoRowAgain) {
    // Nothing of the test holds a row: the fixture's notes would keep the
    // rows they carry in the main context and hide a read.
    observers.clear();
    makeManager();
    // Large enough for progress reports on the way, few enough to start at once.
    constexpr int kFiles = 6;
    std::vector<FileMediaAssetRef> assets;
    for (int i = 0; i < kFiles; ++i) {
        assets.push_back(asset(writeFile(fmt::format("r{}.jpg", i), std::string(256 * 1024, static_cast<char>('a' + i)))));
    }
    const auto outcome = queue(std::move(assets));
    ASSERT_EQ(outcome.rowsQueued, static_cast<std::size_t>(kFiles));
    // From here the pump has started them: what follows are their reports.
    const auto before = rowsReadByKey();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(rowsReadByKey() - before, 0U);
    for (int i = 0; i < kFiles; ++i) {
        EXPECT_EQ(statusOf(dir / fmt::format("r{}.jpg", i)), UploadCode::success) << i;
    }
}

}  // namespace
}  // namespace tolvane::test
