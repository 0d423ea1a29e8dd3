// The one rule of what was left in flight: how long a row is held, whose
// copy its check finds, and when a choice is set aside.

#include "uploads/in_flight.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "transport/upload/upload_request.h"
#include "uploads/late_copy_window.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// A link carrying 20 kB/s takes 46.75 s for a 935 kB photo.
TEST(InFlightHoldTest, TheHoldIsWhatWasHandedOnAtThePaceAchievedWithAMargin) {
    const struct {
        const char* name;
        double handed;
        std::optional<double> wholeBodySeconds;
        std::optional<std::uint64_t> bytes;
        std::chrono::seconds hold;
    } cases[] = {
        {"all of it at 20 kB/s", 1.0, 46.75, 935'000, 10s + 94s},
        {"half of it at 20 kB/s", 0.5, 46.75, 935'000, 10s + 47s},
        {"a fast link", 1.0, 0.5, 935'000, 10s + 1s},
        {"all of it, no pace: held until the service's answer", 1.0, std::nullopt, 935'000, 10s + 300s},
        {"how much went not known, no pace", std::nan(""), std::nullopt, 935'000, 10s + 300s},
        {"part of it, no pace: the slowest pace", 0.5, std::nullopt, 935'000, lateCopyWindow(935'000)},
        {"part of it, nothing measured nor sized", 0.5, std::nullopt, std::nullopt, longestLateCopyWindow()},
        {"a damaged pace: a day at most", 1.0, 1e12, 1, 10s + 86400s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lateCopyHold(c.handed, c.wholeBodySeconds, c.bytes, TransferEnd::abandonedAwaitingAnswer), c.hold);
    }
}

// The connection's buffers take a large part of the body at once; a pace
// read from that burst would be far too fast, and the hold far too short.
TEST(InFlightHoldTest, ThePaceLeavesOutTheFirstSecondsBurst) {
    TransferPace pace;
    pace.report(0s, 0.0);
    pace.report(100ms, 0.3);  // the buffers filled
    EXPECT_FALSE(pace.wholeBodySeconds());
    pace.report(1s, 0.3);
    pace.report(11s, 0.5);  // 0.2 of the body in ten seconds after the burst
    ASSERT_TRUE(pace.wholeBodySeconds());
    EXPECT_DOUBLE_EQ(*pace.wholeBodySeconds(), 50.0);
    EXPECT_DOUBLE_EQ(pace.handedFraction(), 0.5);
}

// A first hop that takes the whole body at once (a proxy, or a busy service
// that stores what it read later) shows no pace of the link past it: the
// row is held as long as the upload would have waited for its answer, and
// never shorter than that however small the file.
TEST(InFlightHoldTest, ABodyTakenWholeInTheFirstSecondIsHeldUntilTheServiceWouldHaveAnswered) {
    TransferPace pace;
    pace.report(0s, 0.0);
    pace.report(300ms, 1.0);
    pace.report(40s, 1.0);  // the answer still not in
    EXPECT_FALSE(pace.wholeBodySeconds());
    const auto end = TransferEnd::abandonedAwaitingAnswer;
    EXPECT_TRUE(holdsForTheReply(pace.handedFraction(), pace.wholeBodySeconds(), end));
    EXPECT_EQ(wholeBodyHold(), kLateCopyStoring + std::chrono::seconds(static_cast<int>(TQAPI::kUploadTimeout)));
    for (const std::uint64_t bytes : {180'000ull, 1'000'000ull, 3'000'000ull}) {
        EXPECT_EQ(lateCopyHold(pace.handedFraction(), pace.wholeBodySeconds(), bytes, end), wholeBodyHold()) << bytes;
        // A transfer that ended by itself (a failed reply, a closed
        // connection) waits for no answer any more.
        EXPECT_EQ(lateCopyHold(pace.handedFraction(), pace.wholeBodySeconds(), bytes, TransferEnd::endedByItself),
                  lateCopyWindow(bytes))
            << bytes;
    }
    EXPECT_GE(longestLateCopyHold(), wholeBodyHold());
}

TEST(InFlightHoldTest, AStalledTransferHasNoPace) {
    TransferPace pace;
    pace.report(0s, 0.4);
    pace.report(30s, 0.4);
    EXPECT_FALSE(pace.wholeBodySeconds());
}

TEST(InFlightRuleTest, OnlyAWholeBodySetsAChoiceAsideAndAnyBodyHoldsTheRow) {
    EXPECT_FALSE(setsChoiceAside(BodyGone::none));
    EXPECT_FALSE(setsChoiceAside(BodyGone::part));
    EXPECT_TRUE(setsChoiceAside(BodyGone::whole));
    EXPECT_FALSE(holdsForLateCopy(BodyGone::none));
    EXPECT_TRUE(holdsForLateCopy(BodyGone::part));
    EXPECT_TRUE(holdsForLateCopy(BodyGone::whole));
}

TEST(InFlightRuleTest, AMarkedRowsCopyIsItsOwnAnUnmarkedRowsIsAnothersFile) {
    EXPECT_EQ(endOfCheck(true, true), CheckEnd::uploaded);
    EXPECT_EQ(endOfCheck(true, false), CheckEnd::duplicate);
    EXPECT_EQ(endOfCheck(false, true), CheckEnd::send);
    EXPECT_EQ(endOfCheck(false, false), CheckEnd::send);
}

// A row as both roads keep it: the mark, its pace and the hold.
struct HeldRow {
    std::optional<WallTime> mark;
    std::optional<double> pace;
    std::optional<WallTime> hold;
    std::optional<std::string> markedMD5;
    std::optional<std::string> changedMD5;
    std::optional<WallTime> inFlightSince() const { return mark; }
    std::optional<std::string> inFlightMD5() const { return markedMD5; }
    std::optional<std::string> changedSendMD5() const { return changedMD5; }
    std::optional<WallTime> resendNotBefore() const { return hold; }
    void setInFlightSince(std::optional<WallTime> value) { mark = value; }
    void setWholeBodySeconds(std::optional<double> value) { pace = value; }
    void setResendNotBefore(std::optional<WallTime> value) { hold = value; }
    void setInFlightMD5(std::optional<std::string> value) { markedMD5 = std::move(value); }
    void setChangedSendMD5(std::optional<std::string> value) { changedMD5 = std::move(value); }
};

// The life of a transfer on one row: marked as its body goes, held with
// the mark when it was cut off, judged by the mark once its check answers.
TEST(InFlightRuleTest, TheCheckAfterAHoldEndsTheMarkOnlyWhenItFoundTheRowsOwnCopy) {
    const WallTime sent = WallTime{} + 1000s;
    const struct {
        bool marked;
        bool copyFound;
        CheckEnd end;
        bool markedAfter;
        bool heldAfter;
    } cases[] = {
        {true, true, CheckEnd::uploaded, false, false},
        {false, true, CheckEnd::duplicate, false, false},
        {true, false, CheckEnd::send, true, true},    // marked anew as its body goes
        {false, false, CheckEnd::send, false, true},  // its hold ends with the new mark
    };
    for (const auto& c : cases) {
        HeldRow row;
        if (c.marked) {
            markInFlight(row, sent, "d1");
            row.setWholeBodySeconds(4.0);
        }
        EXPECT_TRUE(holdUntil(row, sent + 60s));
        EXPECT_FALSE(holdUntil(row, sent + 30s)) << "a shorter hold replaced a longer one";
        EXPECT_EQ(judgeCheck(row, c.copyFound), c.end) << c.marked << c.copyFound;
        EXPECT_EQ(row.mark.has_value(), c.markedAfter) << c.marked << c.copyFound;
        EXPECT_EQ(row.hold.has_value(), c.heldAfter) << c.marked << c.copyFound;
        EXPECT_EQ(row.markedMD5.has_value(), c.markedAfter) << "the digest outlived its mark";
        markInFlight(row, sent + 90s, "d2");
        EXPECT_FALSE(row.hold) << "a row marked to send is still held";
        EXPECT_FALSE(row.pace) << "the earlier transfer's pace kept with the new mark";
        EXPECT_EQ(row.markedMD5, "d2") << "the new mark keeps its own version's digest";
    }
}

// A whole body held with its mark asks first for the version that went,
// unless a changed send's bytes are asked for already or no mark is left.
TEST(InFlightRuleTest, AHeldMarkAsksForTheVersionThatWentUnlessAChangedSendsBytesAreAsked) {
    const WallTime sent = WallTime{} + 1000s;
    const struct {
        bool marked;
        std::optional<std::string> markedDigest;
        std::optional<std::string> changedBefore;
        bool asks;
        std::optional<std::string> changedAfter;
    } cases[] = {
        {true, "d1", std::nullopt, true, "d1"},
        {true, "d1", "c1", false, "c1"},
        {true, std::nullopt, std::nullopt, false, std::nullopt},  // a mark without a check (a replacement)
        {false, std::nullopt, std::nullopt, false, std::nullopt},
    };
    for (const auto& c : cases) {
        HeldRow row;
        if (c.marked) markInFlight(row, sent, c.markedDigest);
        row.changedMD5 = c.changedBefore;
        EXPECT_EQ(askMarkedVersionFirst(row), c.asks) << c.marked << c.markedDigest.value_or("-");
        EXPECT_EQ(row.changedMD5, c.changedAfter) << c.marked << c.markedDigest.value_or("-");
        EXPECT_EQ(row.mark.has_value(), c.marked) << "asking moved the mark";
    }
}

}  // namespace
}  // namespace tolvane
