#include "imagecache/memory_image_store.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

std::shared_ptr<const std::string> bytes(std::size_t count) { return std::make_shared<const std::string>(count, 'x'); }

TEST(MemoryImageStoreTest, StaysWithinItsCapacityDroppingTheLeastRecentlyUsed) {
    MemoryImageStore store(100);
    store.store("a", bytes(40));
    store.store("b", bytes(40));
    ASSERT_TRUE(store.find("a"));  // "b" is now the least recently used
    store.store("c", bytes(40));
    EXPECT_LE(store.totalBytes(), 100u);
    EXPECT_TRUE(store.find("a"));
    EXPECT_FALSE(store.find("b"));
    EXPECT_TRUE(store.find("c"));
}

TEST(MemoryImageStoreTest, ABodyLargerThanTheCapacityIsNotKeptAndReplacesNothingElse) {
    MemoryImageStore store(100);
    store.store("a", bytes(60));
    store.store("huge", bytes(101));
    EXPECT_FALSE(store.find("huge"));
    EXPECT_TRUE(store.find("a"));
    store.store("a", bytes(10));  // a new body for a key replaces the old one
    EXPECT_EQ(store.totalBytes(), 10u);
}

}  // namespace
}  // namespace tolvane
