#pragma once
// A test base that waits for the logger after each test. The checks log
// their failures asynchronously; letting the writer finish before the next
// test (and before the process exits) keeps a late entry from racing the
// process's teardown.

#include <gtest/gtest.h>

#include "core/logging/tn_logger.h"

namespace tolvane::test {

class LogFlushingTest : public ::testing::Test {
protected:
    void TearDown() override { TNLogger::shared().flush(); }
};

template <typename Param>
class LogFlushingTestWithParam : public LogFlushingTest, public ::testing::WithParamInterface<Param> {};

}  // namespace tolvane::test
