#include "core/cache/tn_cache.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUUID = "5F0C2A4E-9B1D-4C3E-8A7F-123456789ABC";

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

TEST(TNCacheKeyTest, TheFirstUUIDShapedPartIsTheKey) {
    const std::string uuid = kUUID;
    const std::vector<std::pair<std::string, std::string>> cases{
        {uuid, uuid},
        {"IMG_" + uuid + ".jpg", uuid},
        {"/home/ana/uploads/" + uuid + "/original.cr2", uuid},
        {"11111111-2222-3333-4444-555555555555 and " + uuid, "11111111-2222-3333-4444-555555555555"},
        {"holiday.jpg", "holiday.jpg"},
        {"", ""},
        // A blank breaks the shape; the first shaped part may start anywhere.
        {"1111 111-2222-3333-4444-555555555555", "1111 111-2222-3333-4444-555555555555"},
        {"xx" + uuid, uuid},
        {uuid + "99", uuid},
        // Characters, not bytes: "é" is one of the eight.
        {"ééééé123-2222-3333-4444-555555555555", "ééééé123-2222-3333-4444-555555555555"},
    };
    for (const auto& [key, expected] : cases) EXPECT_EQ(TNCache::normalizedKey(key), expected) << key;
}

TEST(TNCacheKeyTest, FileNamesAreTheSHA1OfTheKey) {
    EXPECT_EQ(DiskDataCache::fileName("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(DiskDataCache::fileName("../../etc/passwd")->size(), 40u);
    EXPECT_FALSE(DiskDataCache::fileName(""));
}

class TNCacheTest : public ::testing::Test {
protected:
    TNCacheTest() { TNCache::setSharedUploadCacheForTesting(nullptr); }
    ~TNCacheTest() override { TNCache::setSharedUploadCacheForTesting(nullptr); }

    test::IsolatedHome home;
    fs::path folder() const { return home.path() / "cache" / TNCache::folderName; }
};

TEST_F(TNCacheTest, ANormalisedKeyFindsItsDataAgain) {
    const fs::path cacheHome = std::getenv("XDG_CACHE_HOME");
    TNCache::storeData("upload bytes", std::string("IMG_") + kUUID + ".jpg");
    // Staged: present before the writer has run.
    EXPECT_TRUE(TNCache::containsData(kUUID));
    const auto url = TNCache::url(std::string("/tmp/") + kUUID);
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, cacheHome / TNCache::folderName / *DiskDataCache::fileName(kUUID));

    TNCache::flush(kUUID);
    EXPECT_EQ(readFile(*url), "upload bytes");
    EXPECT_EQ(fs::status(url->parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

    TNCache::removeData(std::string(kUUID) + ".mov");
    EXPECT_FALSE(TNCache::containsData(kUUID));
    TNCache::flush(kUUID);
    EXPECT_FALSE(fs::exists(*url));
    EXPECT_TRUE(TNCache::url("no uuid here"));
    EXPECT_FALSE(TNCache::url(""));
}

TEST_F(TNCacheTest, TheLastStagedChangeWins) {
    TNCache::storeData("first", kUUID);
    TNCache::storeData("second", kUUID);
    TNCache::removeData(kUUID);
    TNCache::storeData("third", kUUID);
    TNCache::flush(kUUID);
    TNCache::sharedUploadCache()->flushAll();
    EXPECT_EQ(readFile(*TNCache::url(kUUID)), "third");
}

TEST_F(TNCacheTest, NearlyFullAboveNinetyFivePercentOfTheLimit) {
    EXPECT_EQ(TNCache::nearlyFullThreshold(TNCache::defaultSizeLimit), 2'040'109'440u);
    EXPECT_EQ(TNCache::sharedUploadCache()->sizeLimit(), TNCache::defaultSizeLimit);
    EXPECT_FALSE(TNCache::isNearlyFull());
    fs::create_directories(folder());
    // Sparse: the size counts, not the blocks.
    { std::ofstream(folder() / "blob"); }
    fs::resize_file(folder() / "blob", 2'040'109'440u);
    EXPECT_FALSE(TNCache::isNearlyFull());
    fs::resize_file(folder() / "blob", 2'040'109'441u);
    EXPECT_TRUE(TNCache::isNearlyFull());
}

TEST_F(TNCacheTest, WithoutACacheDirectoryNothingHappens) {
    test::ScopedEnv noHome("HOME", "");
    test::ScopedEnv noCache("XDG_CACHE_HOME", "");
    EXPECT_FALSE(TNCache::sharedUploadCache());
    TNCache::storeData("x", kUUID);
    TNCache::flush(kUUID);
    EXPECT_FALSE(TNCache::containsData(kUUID));
    EXPECT_FALSE(TNCache::url(kUUID));
    EXPECT_FALSE(TNCache::isNearlyFull());
}

TEST(DiskDataCacheTest, StaysUnderItsLimitWhenFilledPastIt) {
    test::TempDir dir;
    DiskDataCache cache(dir / "cache", 10 * 1024);
    const std::string blob(1024, 'x');
    for (int i = 0; i < 30; ++i) cache.store(blob, "key " + std::to_string(i));
    cache.flushAll();
    EXPECT_LE(cache.totalSize(), 10u * 1024);
    EXPECT_GE(cache.totalSize(), 9u * 1024);
    EXPECT_TRUE(cache.contains("key 29"));  // the newest stays
}

TEST(DiskDataCacheTest, TrimsTheOldestFirst) {
    test::TempDir dir;
    DiskDataCache cache(dir / "cache", 1 << 20);
    const std::string blob(1000, 'x');
    for (const char* key : {"a", "b", "c"}) cache.store(blob, key);
    cache.flushAll();
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(*cache.url("b"), now - std::chrono::hours(3));
    fs::last_write_time(*cache.url("a"), now - std::chrono::hours(2));
    fs::last_write_time(*cache.url("c"), now - std::chrono::hours(1));

    cache.setSizeLimit(2500);
    cache.store(blob, "d");
    cache.flushAll();
    EXPECT_FALSE(cache.contains("b"));
    EXPECT_FALSE(cache.contains("a"));
    EXPECT_TRUE(cache.contains("c"));
    EXPECT_TRUE(cache.contains("d"));
}

TEST(DiskDataCacheTest, AFailedWriteLeavesTheKeyAbsent) {
    test::TempDir dir;
    { std::ofstream(dir / "not a folder"); }
    DiskDataCache cache(dir / "not a folder", 1 << 20);
    cache.store("data", "k");
    cache.flush("k");
    EXPECT_FALSE(cache.contains("k"));
}

}  // namespace
}  // namespace tolvane
