/*
 * Single-threaded checks of TQThreadSafeValue: what setValue stores, value returns; modify changes
 * the value in place and hands back whatever its callable returns; and a callable that throws
 * keeps its partial change without holding the lock. The last test shows that
 * TQThreading::synchronized can be entered again by the same thread for the same object.
 */
#include "core/thread_safe_value.h"

#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(TQThreadSafeValueTest, ReadsWhatWasWritten) {
    TQThreadSafeValue<std::string> box("first");
    EXPECT_EQ(box.value(), "first");
    box.setValue("second");
    EXPECT_EQ(box.value(), "second");
}

TEST(TQThreadSafeValueTest, OptionalStartsEmptyUntilWritten) {
    TQThreadSafeValue<std::optional<int>> box(std::nullopt);
    // The optional stays empty, so its bool conversion is false.
    EXPECT_FALSE(box.value());
    box.setValue(3);
    EXPECT_EQ(box.value(), 3);
}

TEST(TQThreadSafeValueTest, ModifyChangesInPlaceAndReturnsTheChangesResult) {
    TQThreadSafeValue<std::string> box("ab");
    // The lambda's return value comes back from modify: "ab" plus "c" has size 3.
    const std::size_t size = box.modify([](std::string& text) {
        text += "c";
        return text.size();
    });
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(box.value(), "abc");
}

TEST(TQThreadSafeValueTest, AnAbandonedChangeKeepsWhatItChangedAndReleasesTheLock) {
    TQThreadSafeValue<int> box(1);
    // The value is not rolled back when the callable throws, and the exception reaches the caller
    // unchanged.
    EXPECT_THROW(box.modify([](int& value) {
        value = 2;
        throw std::runtime_error("abandoned");
    }),
                 std::runtime_error);
    EXPECT_EQ(box.value(), 2);
    box.setValue(5);  // would deadlock if the lock had been kept
    EXPECT_EQ(box.value(), 5);
}

TEST(TQThreadingTest, SynchronizedIsRecursiveForTheSameObject) {
    int object = 0;
    int runs = 0;
    // The inner call, on the same thread with the same address, must not block on the outer lock,
    // so runs reaches 2.
    TQThreading::synchronized(&object, [&] {
        ++runs;
        TQThreading::synchronized(&object, [&] { ++runs; });
    });
    EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace tolvane
