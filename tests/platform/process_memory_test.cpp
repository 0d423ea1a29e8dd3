/*
 * Checks that currentProcessMemory's resident figure grows once 64 MiB is written, and that the
 * peak is never below the resident figure.
 */
#include "platform/process_memory.h"

#include <cstring>
#include <memory>

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(ProcessMemoryTest, TouchedMemoryRaisesTheResidentFigureAndThePeakStays) {
    const auto before = currentProcessMemory();
    if (!before) GTEST_SKIP() << "no /proc/self/status here";
    EXPECT_GT(before->residentKiB, 0);
    EXPECT_GE(before->peakResidentKiB, before->residentKiB);

    // 64 << 20 bytes is 64 MiB.
    constexpr std::size_t kBytes = 64u << 20;
    auto block = std::make_unique<char[]>(kBytes);
    std::memset(block.get(), 1, kBytes);  // resident only once written
    const auto during = currentProcessMemory();
    ASSERT_TRUE(during);
    // 48 * 1024 KiB is 48 MiB: at least three quarters of the written block must show as resident.
    EXPECT_GE(during->residentKiB, before->residentKiB + 48 * 1024) << "most of 64 MiB is resident";
    EXPECT_GE(during->peakResidentKiB, during->residentKiB);
    EXPECT_NE(block[kBytes - 1], 0);
}

}  // namespace
}  // namespace tolvane
