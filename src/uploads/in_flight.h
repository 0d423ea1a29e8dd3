#pragma once
// What was left in flight: the one rule both upload roads (the manual
// manager, which the command runs, and the watched folders' manager) follow
// for a file that may have left the process.
//
// 1. Mark. Before a file's body may go, its row records the moment
//    (`inFlightSince`); as the transfer goes, the pace it achieves is
//    recorded with it now and then (`wholeBodySeconds`: how long the whole
//    body takes at that pace). The pace is the host's: a transfer's progress
//    is the part of its body the host acknowledged, not what the
//    connection's buffers took. A row without the mark sent nothing.
// 2. Hold. A row whose transfer was abandoned (stopped after some of its
//    body was read for sending, or left marked by a run that did not end)
//    or whose answer never came (it broke off after the whole body went) is
//    not sent again while a copy of it may still be crossing. Once every
//    byte left the process, its fate past the first hop is unknown: a
//    forward, company or carrier's proxy takes the body faster than the
//    uplink behind it carries it, and the pace its acknowledgements show is
//    the proxy's. So a whole body (or one of which how much went is not
//    known) is held as long as it may take to cross the slow uplink and be
//    stored (`wholeBodyHold`: the upload's reply wait for its size, its
//    crossing at the slow rate of transport/upload/upload_request.h and
//    the reply limit, or that crossing with a margin when longer, and the
//    service's time to store), or
//    longer when the pace measured says so; its tile says that a copy may
//    still arrive. Only part of a body, cut off
//    abortively, cannot land whole: it is held for what went at the pace
//    measured past the first second (twice over, with the time to store),
//    or without a pace at the slowest pace of late_copy_window.h.
//    While a row is held its check is asked again at growing intervals
//    (`nextHeldCheck`): its own copy found ends the hold at once (rule 4);
//    nothing found sends nothing before the hold is over.
// 3. Choice. A person's "Upload anyway" or "Replace" is set aside only when
//    the whole body left the process (the transport says so), or a run ended
//    without saying (a kill after the mark): connections close abortively,
//    so only a whole body can land as a copy. Otherwise the row keeps it.
//    A row whose choice is set aside loses its mark with it: its check had
//    passed only by the choice. An "Upload anyway" set aside keeps the
//    images its check found (`imagesBesideChoice`): its copy went beside
//    them, so an image a later check finds beyond them is its own copy
//    (`ownCopyAmong`): the row is uploaded, with that image; a check that
//    finds only them finds a duplicate once more. The row keeps them only
//    while a copy of its own may be at the service: a send the service
//    answered with a failure, or that ended before its whole body went,
//    made none (`wholeBodyWentUnanswered` false), and its list goes; an image a
//    later check finds is then another file's (the same photo sent from
//    another folder), never this row's.
// 4. Judge. A held row is checked again once its hold is over. A copy the
//    check finds is the row's own late copy when the row is still marked (it
//    carries no choice, so its check had passed before its file went): the
//    row is uploaded. An unmarked row's copy is another file's: a duplicate.
//    A check that finds nothing sends the file once more. So a row is
//    marked only once its check passed and its body is about to go, the
//    mark saved before any of it can leave; a run killed before then left
//    no mark, and a copy sent by other means stays another file's. The
//    mark keeps the digest that check asked by (`inFlightMD5`): the
//    version whose body went, which rule 5 asks for when the file changed
//    since.
// 5. Changed. A transfer whose file was written to while it was read out
//    (a copy that resumed) withholds the body's last bytes and ends, so no
//    part or mixture of versions can land (the session's transfer checks
//    the file's version before its last bytes go). A file written to after
//    its last bytes went leaves at the service an image of the version
//    that went whenever the service's answer named one, however the
//    transfer ended (`imageLeftByChangedSend`). Its body went, so that
//    image is the file's own upload: the file's next send replaces it in
//    place (`sendReplaces`), never goes up beside it. When no answer named one
//    (the reply was lost after the whole body went), the digest of the
//    bytes that went is kept (`bytesLeftByChangedSend`); before the next
//    send a duplicate check by it asks whether the service holds them, and
//    the image it finds is replaced alike; none found, the file goes new.
//    A whole body whose end is unknown (cut off awaiting the answer, or
//    left by a run that did not end) is asked for alike, by its mark's
//    digest (`askMarkedVersionFirst`): a file written to after it went
//    has another digest now, and the late image of the version that went
//    is replaced in place, never joined by a second one. Whether the file
//    changed needs no reading of it then: unchanged, that check asks what
//    the row's own check asks, which rule 4 judges.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/session_manager.h"
#include "platform/clock.h"
#include "transport/upload/upload_errors.h"

namespace tolvane {

// The margin on the measured pace, and the service's own time to store.
inline constexpr double kLateCopyPaceMargin = 2.0;
inline constexpr std::chrono::seconds kLateCopyStoring{10};
// A pace is measured only over at least this long, after the connection's
// buffers first filled (the first second of reports).
inline constexpr std::chrono::seconds kPaceMeasuringTime{1};

// The margin on a body's crossing of the slow uplink.
inline constexpr double kSlowUplinkMargin = 1.25;

// The hold of a whole body whose fate past the first hop is unknown: the
// upload's reply wait for it (a service that took it may store it until it
// would have answered, its crossing of the slow uplink and the reply limit),
// or its crossing with the margin when longer, and the service's time to
// store; the longest body's when the size is not known.
std::chrono::seconds wholeBodyHold(std::optional<std::uint64_t> bodyBytes);
// The longest hold any row can be given; a stored one further off is cut
// to it (a clock set back, a damaged store).
std::chrono::seconds longestLateCopyHold();

// Whether a hold of `handedFraction` of a body is a whole body's
// (`wholeBodyHold`): every byte left, or how much is not known.
bool holdsForTheCrossing(double handedFraction);

// How long a row waits after its transfer ended without its copy known.
// `handedFraction` is how much of the body had been handed to the network
// (1 when not known); `wholeBodySeconds` the pace its transfer achieved,
// when measured; `bodyBytes` the body's size, when known.
std::chrono::seconds lateCopyHold(double handedFraction, std::optional<double> wholeBodySeconds,
                                  std::optional<std::uint64_t> bodyBytes);


// When a row held since `heldSince` asks its check again, after `asked`
// checks during this hold: kFirstHeldCheck in, then at intervals doubled
// each time up to kLongestHeldCheckInterval; never past the hold's end
// (`until`), when the row goes back to the queue.
inline constexpr std::chrono::seconds kFirstHeldCheck{5};
inline constexpr std::chrono::seconds kLongestHeldCheckInterval{60};
WallTime nextHeldCheck(WallTime heldSince, int asked, WallTime until);

// Whether a stopped transfer sets its row's choice aside (rule 3).
bool setsChoiceAside(BodyGone gone);
// Whether a stopped transfer holds its row for a late copy (rule 2).
bool holdsForLateCopy(BodyGone gone);

// The life of an interrupted transfer, alike on both roads, for `Row` an
// upload row or a watched file's record.

// Rule 1's mark: `row`'s body may go from `now` on, its pace measured anew.
// Set only once its check passed (or it replaces an image, which has none):
// an earlier transfer's hold is over then. `md5` is the digest that check
// asked by, the version whose body goes (none without a check).
template <class Row>
void markInFlight(Row& row, WallTime now, std::optional<std::string> md5) {
    row.setInFlightSince(now);
    row.setInFlightMD5(std::move(md5));
    row.setWholeBodySeconds(std::nullopt);
    row.setResendNotBefore(std::nullopt);
}

// Takes the mark back: the transfer it marked is known to have landed, or
// never to have sent anything.
template <class Row>
void clearInFlight(Row& row) {
    row.setInFlightSince(std::nullopt);
    row.setInFlightMD5(std::nullopt);
    row.setWholeBodySeconds(std::nullopt);
}

// Rule 2's hold: `row` is not sent again before `until`. A hold set earlier
// for longer stays. The mark stays with it, for the check after the hold
// (rule 4). False when the earlier hold stood.
template <class Row>
bool holdUntil(Row& row, WallTime until) {
    if (auto earlier = row.resendNotBefore(); earlier && *earlier >= until) return false;
    row.setResendNotBefore(until);
    return true;
}

// What a check that carries no choice ends in (rule 4): `marked`, the row
// still has its mark from an earlier transfer.
enum class CheckEnd { uploaded, duplicate, send };
CheckEnd endOfCheck(bool copyFound, bool marked);
// The row's own copy among the images a check found (rule 3): the first
// that is not one of those its "Upload anyway" went beside.
std::optional<std::string> ownCopyAmong(const std::vector<std::string>& found,
                                        const std::vector<std::string>& besideChoice);

// Rule 4 on `row` once its check answered without a choice: its own late
// copy found ends its earlier transfer (mark and hold go); a copy of
// another file ends its hold; nothing found leaves the row to be marked
// as its body goes.
template <class Row>
CheckEnd judgeCheck(Row& row, bool copyFound) {
    const CheckEnd end = endOfCheck(copyFound, row.inFlightSince().has_value());
    if (end == CheckEnd::uploaded) clearInFlight(row);
    if (end != CheckEnd::send) row.setResendNotBefore(std::nullopt);
    return end;
}

// Rule 5 on `row` held for a copy of its whole body whose end is unknown
// (cut off awaiting the answer, or left by a run that did not end): the
// version that went is asked for first, as a changed send's bytes are, so
// a file written to since its body went replaces the image that version
// left. Unchanged, that check asks what the row's own check asks, and
// rule 4 judges. A digest a changed send left stays: it is what went last.
// True when the row asks by its mark's digest now.
template <class Row>
bool askMarkedVersionFirst(Row& row) {
    if (!row.inFlightSince() || row.changedSendMD5()) return false;
    auto marked = row.inFlightMD5();
    if (!marked || marked->empty()) return false;
    row.setChangedSendMD5(std::move(marked));
    return true;
}

// The image a transfer whose file changed while it went left at the service
// (rule 5), when the service's answer named one; none for every other end.
std::optional<std::string> imageLeftByChangedSend(const UploadFailure& failure);
// The MD5 of the bytes a transfer whose file changed while it went sent
// whole, when no answer named the image they made (rule 5); none otherwise.
std::optional<std::string> bytesLeftByChangedSend(const UploadFailure& failure);
// Whether a failed transfer sent its whole body and no answer came (it
// broke off, or could not be read): a copy may still be crossing, and the
// row is held as rule 2 says, so a Retry never sends it blind.
bool wholeBodyWentUnanswered(const UploadFailure& failure);
// How much of its body a failed transfer may have left crossing (rule 2):
// all of it when its whole body went unanswered; otherwise the service
// answered, or the connection ended before the body did, so no whole copy
// is on its way: what was handed on, short of the whole.
double partLeftCrossing(const UploadFailure& failure, double handedFraction);
// Whether a failed transfer is known to have left no copy: its file changed
// while it was read out, and its body's end was withheld (rule 5).
bool leftNoCopy(const UploadFailure& failure);
// What a file's next send replaces (rule 5): the image a person chose to
// replace when there is one, else the image its own changed send left.
std::optional<std::string> sendReplaces(const std::optional<std::string>& chosenImage,
                                        const std::optional<std::string>& leftByChangedSend);

// The pace of one transfer, from its progress reports (the fraction of the
// body the host acknowledged, on the process's monotonic clock). Reports in
// the first second only move the start: the host's receive window fills at
// once, faster than the link carries it.
class TransferPace {
public:
    void report(std::chrono::nanoseconds monotonicNow, double handedFraction);
    double handedFraction() const { return last_; }
    // Seconds the whole body takes at the pace measured; empty before a
    // pace was measured or while nothing moved.
    std::optional<double> wholeBodySeconds() const;

private:
    std::optional<std::chrono::nanoseconds> first_;
    std::chrono::nanoseconds startTime_{0};
    double startFraction_ = 0.0;
    std::chrono::nanoseconds lastTime_{0};
    double last_ = 0.0;
};

// A transfer's pace as its progress reports (on the transfer's thread) and
// its manager (on the main thread) share it. Any thread.
class SharedTransferPace {
public:
    struct Reading {
        double handedFraction = 0.0;
        std::optional<double> wholeBodySeconds;
    };
    // Answers whether the pace is due to be recorded on the row: measured,
    // and not recorded for a few seconds.
    bool report(std::chrono::nanoseconds monotonicNow, double handedFraction);
    Reading reading() const;

private:
    mutable std::mutex mutex_;
    TransferPace pace_;
    std::optional<std::chrono::nanoseconds> recorded_;
};
inline constexpr std::chrono::seconds kPaceRecordingInterval{3};

}  // namespace tolvane
