// When a transfer that sends a body has gone too long without moving: any
// change of what its host acknowledged or of what of the reply arrived is a
// move, and so are a connection made ready and the end of a pause.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/transfer_idleness.h"

namespace tolvane::session_detail {
namespace {

using namespace std::chrono_literals;
using Clock = TransferIdleness::Clock;

struct Look {
    std::uint64_t carried;
    std::uint64_t received;
    std::chrono::milliseconds at;
    bool idle;
    bool movedFirst = false;  // the connection was made ready, or a pause ended, just before
};

struct Case {
    const char* name;
    std::vector<Look> looks;
};

class TransferIdlenessTest : public testing::TestWithParam<Case> {};

TEST_P(TransferIdlenessTest, IsIdleOnlyOnceNothingMovedForLongerThanTheLimit) {
    const auto start = Clock::now();
    TransferIdleness idleness(3000ms, start);
    for (const auto& look : GetParam().looks) {
        SCOPED_TRACE(testing::Message() << look.carried << "/" << look.received << " at " << look.at.count() << " ms");
        if (look.movedFirst) idleness.moved(start + look.at);
        EXPECT_EQ(idleness.idleAt(look.carried, look.received, start + look.at), look.idle);
    }
}

const Case kCases[] = {
    {"NothingEverMoves", {{0, 0, 1000ms, false}, {0, 0, 3000ms, false}, {0, 0, 3001ms, true}}},
    // The buffers took the whole body at once; the host acknowledges it at
    // the link's pace long after.
    {"AcknowledgedBytesKeepItGoing",
     {{1000, 0, 2900ms, false}, {2000, 0, 5800ms, false}, {3000, 0, 8700ms, false}, {3000, 0, 11800ms, true}}},
    {"TheReplyArrivingKeepsItGoing",
     {{3000, 0, 1000ms, false}, {3000, 10, 3900ms, false}, {3000, 20, 6800ms, false}, {3000, 20, 9900ms, true}}},
    // Another connection after a redirect or a retry counts afresh.
    {"AFigureThatDropsIsAMove", {{5000, 0, 1000ms, false}, {200, 0, 3500ms, false}, {200, 0, 6600ms, true}}},
    {"AConnectionMadeReadyIsAMove", {{0, 0, 2900ms, false}, {0, 0, 5800ms, false, true}, {0, 0, 8900ms, true}}},
};

INSTANTIATE_TEST_SUITE_P(Looks, TransferIdlenessTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvane::session_detail
