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

// A link carrying 20 kB/s takes 46.75 s for a 935 kB photo. Once the whole
// body left, the pace the acknowledgements showed may be a proxy's: the
// hold is never shorter than the upload's wait for its answer: the body's
// crossing of the slow uplink (935 kB at 8 kB/s: 117 s) and the reply limit
// (300 s), and 10 s to store.
TEST(InFlightHoldTest, TheHoldIsWhatWasHandedOnAtThePaceAchievedAndAWholeBodyCrossesTheSlowUplink) {
    ASSERT_EQ(TQAPI::slowUplinkBytesPerSecond(), TQAPI::kSlowUplinkBytesPerSecond);
    const auto whole935k = 10s + 117s + 300s;
    const struct {
        const char* name;
        double handed;
        std::optional<double> wholeBodySeconds;
        std::optional<std::uint64_t> bytes;
        std::chrono::seconds hold;
    } cases[] = {
        {"all of it at 20 kB/s: the slow uplink's crossing is longer", 1.0, 46.75, 935'000, whole935k},
        {"all of it at 2 kB/s: the pace is longer", 1.0, 467.5, 935'000, 10s + 935s},
        {"half of it at 20 kB/s", 0.5, 46.75, 935'000, 10s + 47s},
        {"all of it taken by a proxy at 300 kB/s", 1.0, 3.1, 935'000, whole935k},
        {"all of it, a 3 MB photo taken by a proxy in 10 s", 1.0, 10.0, 3'000'000, 10s + 375s + 300s},
        {"part of it on a fast link", 0.5, 0.5, 935'000, 10s + 1s},
        {"all of it, no pace", 1.0, std::nullopt, 935'000, whole935k},
        {"how much went not known, no pace", std::nan(""), std::nullopt, 935'000, whole935k},
        {"how much went not known, at a fast pace", std::nan(""), 0.5, 935'000, whole935k},
        {"all of it, size not known: the longest body's crossing", 1.0, 0.5, std::nullopt,
         wholeBodyHold(std::nullopt)},
        {"part of it, no pace: the slowest pace", 0.5, std::nullopt, 935'000, lateCopyWindow(935'000)},
        {"part of it, nothing measured nor sized", 0.5, std::nullopt, std::nullopt, longestLateCopyWindow()},
        {"a damaged pace: a day at most", 1.0, 1e12, 1, 10s + 86400s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lateCopyHold(c.handed, c.wholeBodySeconds, c.bytes), c.hold);
    }
}

// The crossing of the slow uplink, from the body's size: a 3 MB photo at
// 64 kbit/s takes 375 s, over 6 minutes. A first hop takes no more than
// 32 MiB ahead of the link, so a larger body's crossing is that size's.
// An upload waits for its answer the reply limit past its body's crossing;
// a whole body is held that long, or for its crossing with a quarter on
// top when longer, and 10 s to store.
TEST(InFlightHoldTest, AWholeBodysHoldAndReplyWaitFollowItsCrossingOfTheSlowUplink) {
    const struct {
        std::optional<std::uint64_t> bytes;
        std::chrono::seconds crossing;
        std::chrono::seconds hold;
        std::chrono::seconds replyWait;
    } cases[] = {
        {1, 1s, 10s + 301s, 301s},
        {180'000, 23s, 10s + 323s, 323s},
        {1'000'000, 125s, 10s + 425s, 425s},
        {3'000'000, 375s, 10s + 675s, 675s},
        {32ull << 20, 4195s, 10s + 5244s, 4495s},
        {std::nullopt, 4195s, 10s + 5244s, 4495s},
        {5ull << 30, 4195s, 10s + 5244s, 4495s},
    };
    for (const auto& c : cases) {
        const std::uint64_t bytes = c.bytes.value_or(TQAPI::kFirstHopAheadBytesLimit);
        SCOPED_TRACE(bytes);
        EXPECT_EQ(TQAPI::slowUplinkCrossing(bytes), c.crossing);
        EXPECT_EQ(wholeBodyHold(c.bytes), c.hold);
        EXPECT_EQ(lateCopyHold(1.0, std::nullopt, c.bytes), c.hold);
        EXPECT_EQ(TQAPI::uploadReplyLimit(bytes), c.replyWait);
        EXPECT_GE(longestLateCopyHold(), c.hold);
    }
}

// Whether a failed send is held for its crossing: its whole body went and
// no answer named what the service made of it. Otherwise only what went
// of it is held for, never the whole.
TEST(InFlightHoldTest, AFailureHoldsTheRowWhenTheWholeBodyWentUnanswered) {
    const auto failed = [](bool delivered, bool changed, std::optional<std::string> image) {
        auto error = UploadError::network(ClientError{});
        error.bodyDelivered = delivered;
        error.fileChanged = changed;
        error.storedImageUri = std::move(image);
        return UploadFailure(error);
    };
    const struct {
        const char* name;
        UploadFailure failure;
        bool held;
    } cases[] = {
        {"the answer broke off after the whole body", failed(true, false, std::nullopt), true},
        {"the same, as a terminal failure", UploadFailure::terminal(failed(true, false, std::nullopt)), true},
        {"a changed file whose bytes went unanswered", failed(true, true, std::nullopt), true},
        {"a changed file whose answer named its image", failed(true, true, "/api/v2/image/I-0"), false},
        {"the service out of reach before the body ended", failed(false, false, std::nullopt), false},
        {"the service refused the file", UploadFailure::terminal(UploadAPIError::tooLarge), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wholeBodyWentUnanswered(c.failure), c.held) << c.name;
        // What is held for: the whole body, or only what went of it.
        EXPECT_EQ(holdsForTheCrossing(partLeftCrossing(c.failure, 1.0)), c.held) << c.name;
        EXPECT_EQ(partLeftCrossing(c.failure, 0.4), c.held ? 1.0 : 0.4) << c.name;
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
// row is held for the body's crossing of the slow uplink, whether its
// transfer was abandoned awaiting the answer or the answer broke off.
TEST(InFlightHoldTest, ABodyTakenWholeInTheFirstSecondIsHeldForItsCrossingOfTheSlowUplink) {
    TransferPace pace;
    pace.report(0s, 0.0);
    pace.report(300ms, 1.0);
    pace.report(40s, 1.0);  // the answer still not in
    EXPECT_FALSE(pace.wholeBodySeconds());
    EXPECT_TRUE(holdsForTheCrossing(pace.handedFraction()));
    EXPECT_FALSE(holdsForTheCrossing(0.99));
    for (const std::uint64_t bytes : {180'000ull, 1'000'000ull, 3'000'000ull}) {
        EXPECT_EQ(lateCopyHold(pace.handedFraction(), pace.wholeBodySeconds(), bytes), wholeBodyHold(bytes)) << bytes;
        EXPECT_GT(wholeBodyHold(bytes), TQAPI::slowUplinkCrossing(bytes)) << bytes;
    }
    EXPECT_GE(longestLateCopyHold(), wholeBodyHold(std::nullopt));
}

// A held row asks whether its copy crossed 5 s in, then at intervals
// doubled each time, at most a minute apart, and never past its hold.
TEST(InFlightHoldTest, AHeldRowIsAskedAgainAtGrowingIntervalsWithinItsHold) {
    const WallTime held{std::chrono::seconds(1'700'000'000)};
    const struct {
        int asked;
        std::chrono::seconds holdLasts;
        std::chrono::seconds next;
    } cases[] = {
        {0, 100s, 5s},   {1, 100s, 15s},  {2, 100s, 35s},   {3, 100s, 75s},  {4, 100s, 100s},
        {9, 100s, 100s}, {4, 1000s, 135s}, {5, 1000s, 195s}, {0, 3s, 3s},     {-1, 100s, 5s},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nextHeldCheck(held, c.asked, held + c.holdLasts), held + c.next)
            << c.asked << " asked, held " << c.holdLasts.count() << " s";
    }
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
