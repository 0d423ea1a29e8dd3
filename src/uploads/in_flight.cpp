/*
 * Computes the holds, check times and failure readings the in-flight rules use, and measures a
 * transfer's pace. `lateCopyHold` picks a whole body's hold or a partial one, scaled by the
 * measured pace when one exists. `nextHeldCheck` spaces the rechecks within a hold. The failure
 * readers all look through terminal wrappers to the transport's UploadError. TransferPace turns
 * progress reports into seconds per whole body; SharedTransferPace guards it with a mutex and
 * rate-limits its recording.
 */
#include "uploads/in_flight.h"

#include <algorithm>
#include <cmath>

#include "transport/upload/upload_request.h"
#include "uploads/late_copy_window.h"

namespace tolvane {

namespace {

bool isMeasuredPace(std::optional<double> wholeBodySeconds) {
    // A missing, NaN, infinite, zero or negative pace counts as unmeasured.
    return wholeBodySeconds && std::isfinite(*wholeBodySeconds) && *wholeBodySeconds > 0;
}

double handedPart(double handedFraction) {
    // A non-finite fraction counts as the whole body; others are clamped, so 1.3 becomes 1.0 and
    // -0.2 becomes 0.
    return std::isfinite(handedFraction) ? std::clamp(handedFraction, 0.0, 1.0) : 1.0;
}

}  // namespace

std::chrono::seconds wholeBodyHold(std::optional<std::uint64_t> bodyBytes) {
    // Without a size, the first hop's ahead-bytes limit is used as the body.
    const std::uint64_t bytes = bodyBytes.value_or(TQAPI::kFirstHopAheadBytesLimit);
    const auto crossing = TQAPI::slowUplinkCrossing(bytes);
    const double withMargin = kSlowUplinkMargin * static_cast<double>(crossing.count());
    // Subtracting 1e-9 keeps a product just above a whole number from rounding up a second:
    // 125.0000000001 gives 125, not 126. If the crossing is 100 s, the margin gives 125 s, and the
    // hold is 10 s plus the larger of 125 s and the reply limit.
    const auto crossed = std::chrono::seconds(static_cast<std::int64_t>(std::ceil(withMargin - 1e-9)));
    // A service that took the body may store it until it would have
    // answered: the reply wait, past the crossing.
    return kLateCopyStoring + std::max(crossed, TQAPI::uploadReplyLimit(bytes));
}

std::chrono::seconds longestLateCopyHold() { return std::max(longestLateCopyWindow(), wholeBodyHold(std::nullopt)); }

bool holdsForTheCrossing(double handedFraction) { return handedPart(handedFraction) >= 1.0; }

std::chrono::seconds lateCopyHold(double handedFraction, std::optional<double> wholeBodySeconds,
                                  std::optional<std::uint64_t> bodyBytes) {
    const bool whole = holdsForTheCrossing(handedFraction);
    // Worked case: handed 0.5 with a measured pace of 40 s gives travel 2 × 0.5 × 40 = 40 s and a
    // hold of 50 s. Without a pace, a part body takes `lateCopyWindow` for its size.
    if (!isMeasuredPace(wholeBodySeconds)) return whole ? wholeBodyHold(bodyBytes) : lateCopyWindow(bodyBytes);
    const double handed = handedPart(handedFraction);
    // Bounded: a pace stored by a damaged store waits no longer than a day.
    const double travel = std::min(kLateCopyPaceMargin * handed * *wholeBodySeconds, 86400.0);
    // Rounded up to whole seconds (a rounding error in the pace aside).
    const auto atPace = kLateCopyStoring + std::chrono::seconds(static_cast<std::int64_t>(std::ceil(travel - 1e-9)));
    // The pace a whole body's acknowledgements showed may be the first
    // hop's: never less than its crossing of the slow uplink.
    return whole ? std::max(atPace, wholeBodyHold(bodyBytes)) : atPace;
}

// Worked case with asked = 0, 1, 2, 3, 4: the check falls at +5, +15, +35, +75 and +135 s, the
// interval being capped at 60 s. The loop stops once the time reaches `until`, and the result
// never passes it.
WallTime nextHeldCheck(WallTime heldSince, int asked, WallTime until) {
    // kFirstHeldCheck in, then each interval twice the one before: the
    // moments add up, at most kLongestHeldCheckInterval apart.
    std::chrono::nanoseconds interval = kFirstHeldCheck;
    WallTime at = heldSince + interval;
    for (int done = 0; done < asked && at < until; ++done) {
        interval = std::min<std::chrono::nanoseconds>(interval * 2, kLongestHeldCheckInterval);
        at += interval;
    }
    return std::min(at, until);
}

bool setsChoiceAside(BodyGone gone) { return gone == BodyGone::whole; }

bool holdsForLateCopy(BodyGone gone) { return gone != BodyGone::none; }

CheckEnd endOfCheck(bool copyFound, bool marked) {
    // Nothing found means send. A copy found is the row's own upload only while the row is marked;
    // otherwise it is a duplicate.
    if (!copyFound) return CheckEnd::send;
    return marked ? CheckEnd::uploaded : CheckEnd::duplicate;
}

std::optional<std::string> ownCopyAmong(const std::vector<std::string>& found,
                                        const std::vector<std::string>& besideChoice) {
    // The order of `found` decides which image is taken; empty when every found image is beside
    // the choice.
    for (const auto& image : found) {
        if (std::find(besideChoice.begin(), besideChoice.end(), image) == besideChoice.end()) return image;
    }
    return std::nullopt;
}

namespace {
// The transport's error of a failed send.
const UploadError* transportError(const UploadFailure& failure) {
    const UploadFailure* own = &failure;
    // A terminal failure carries the reply's own error inside it.
    while (const auto* wrapper = own->get<AbstractUploadOperationError>()) {
        // A wrapper that is not terminal, or a terminal one with nothing wrapped, yields no
        // transport error.
        if (wrapper->kind != AbstractUploadOperationError::Kind::terminalError || !wrapper->wrapped) return nullptr;
        own = wrapper->wrapped.get();
    }
    return own->get<UploadError>();
}

// The transport's error of a send whose file changed while it went.
const UploadError* changedSendError(const UploadFailure& failure) {
    const auto* transport = transportError(failure);
    return transport != nullptr && transport->fileChanged ? transport : nullptr;
}
}  // namespace

bool wholeBodyWentUnanswered(const UploadFailure& failure) {
    const auto* transport = transportError(failure);
    // A changed send whose answer named an image is excluded, since that image is already known.
    return transport != nullptr && transport->bodyDelivered && !imageLeftByChangedSend(failure);
}

double partLeftCrossing(const UploadFailure& failure, double handedFraction) {
    if (wholeBodyWentUnanswered(failure)) return 1.0;
    // Capped just below 1.0 so `holdsForTheCrossing` gives the partial hold, even when everything
    // was handed, unless the whole body went unanswered.
    return std::min(handedPart(handedFraction), std::nextafter(1.0, 0.0));
}

bool leftNoCopy(const UploadFailure& failure) {
    const auto* transport = changedSendError(failure);
    // Requires all three: the file changed, the body was not delivered, and the network error is
    // the body-file-changed code.
    return transport != nullptr && !transport->bodyDelivered && transport->networkError &&
           transport->networkError->is(URLErrorCode::bodyFileChanged);
}

std::optional<std::string> imageLeftByChangedSend(const UploadFailure& failure) {
    const auto* transport = changedSendError(failure);
    if (transport == nullptr || !transport->storedImageUri) return std::nullopt;
    // An empty URI counts as no image.
    if (transport->storedImageUri->empty()) return std::nullopt;
    return transport->storedImageUri;
}

std::optional<std::string> bytesLeftByChangedSend(const UploadFailure& failure) {
    const auto* transport = changedSendError(failure);
    // A digest is returned only when no image was named; an empty digest counts as none.
    if (transport == nullptr || imageLeftByChangedSend(failure) || !transport->sentFileMD5) return std::nullopt;
    if (transport->sentFileMD5->empty()) return std::nullopt;
    return transport->sentFileMD5;
}

std::optional<std::string> sendReplaces(const std::optional<std::string>& chosenImage,
                                        const std::optional<std::string>& leftByChangedSend) {
    // A chosen image wins over one the changed send left; empty strings count as absent.
    if (chosenImage && !chosenImage->empty()) return chosenImage;
    if (leftByChangedSend && !leftByChangedSend->empty()) return leftByChangedSend;
    return std::nullopt;
}

void TransferPace::report(std::chrono::nanoseconds monotonicNow, double handedFraction) {
    // Non-finite reports are dropped entirely; they do not even start the measuring time.
    if (!std::isfinite(handedFraction)) return;
    handedFraction = std::clamp(handedFraction, 0.0, 1.0);
    if (!first_) first_ = monotonicNow;
    // Within the measuring time after the first report, each report moves the start forward; after
    // it, the start stays fixed.
    if (monotonicNow - *first_ <= kPaceMeasuringTime) {
        startTime_ = monotonicNow;
        startFraction_ = handedFraction;
    }
    lastTime_ = monotonicNow;
    // The fraction never goes backwards, even on a lower report.
    last_ = std::max(last_, handedFraction);
}

// Worked case: start at 1 s with 0.1 handed, last at 5 s with 0.5 handed: span 4 s, moved 0.4, so
// the whole body takes 10 s. It is empty when the span is shorter than the measuring time.
std::optional<double> TransferPace::wholeBodySeconds() const {
    const auto span = lastTime_ - startTime_;
    const double moved = last_ - startFraction_;
    if (!first_ || span < kPaceMeasuringTime || moved <= 0) return std::nullopt;
    return std::chrono::duration<double>(span).count() / moved;
}

bool SharedTransferPace::report(std::chrono::nanoseconds monotonicNow, double handedFraction) {
    std::lock_guard lock(mutex_);
    pace_.report(monotonicNow, handedFraction);
    if (!pace_.wholeBodySeconds()) return false;
    // True at most once per recording interval, and only once a pace exists.
    if (recorded_ && monotonicNow - *recorded_ < kPaceRecordingInterval) return false;
    recorded_ = monotonicNow;
    return true;
}

SharedTransferPace::Reading SharedTransferPace::reading() const {
    std::lock_guard lock(mutex_);
    // Both values are read under one lock, so the fraction and the pace come from the same
    // reports.
    return {pace_.handedFraction(), pace_.wholeBodySeconds()};
}

}  // namespace tolvane
