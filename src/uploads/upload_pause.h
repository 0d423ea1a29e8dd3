#pragma once
// Why an upload manager is paused. A manager whose pause is empty
// (std::optional<UploadPause> without value) is running.
//
// - scheduled: automatic uploads only, outside the weekly window; the date
//   is the start of today's window.
// - userRequested: the user's own pause; holds both managers.
//
// Two scheduled pauses are equal only when their dates are exactly equal;
// two user pauses are always equal; a scheduled and a user pause never are.

#include <optional>

#include "platform/clock.h"

namespace tolvane {

class UploadPause {
public:
    enum class Kind { scheduled, userRequested };

    static UploadPause scheduled(WallTime resumeDate) { return UploadPause(Kind::scheduled, resumeDate); }
    static UploadPause userRequested() { return UploadPause(Kind::userRequested, WallTime{}); }

    Kind kind() const { return kind_; }
    bool isScheduled() const { return kind_ == Kind::scheduled; }
    bool isUserRequested() const { return kind_ == Kind::userRequested; }
    // The start of today's window for a scheduled pause; none for the user's.
    std::optional<WallTime> resumeDate() const {
        return kind_ == Kind::scheduled ? std::optional<WallTime>(resumeDate_) : std::nullopt;
    }

    bool operator==(const UploadPause& other) const {
        if (kind_ != other.kind_) return false;
        return kind_ == Kind::userRequested || resumeDate_ == other.resumeDate_;
    }

private:
    UploadPause(Kind kind, WallTime date) : kind_(kind), resumeDate_(date) {}

    Kind kind_;
    WallTime resumeDate_;
};

}  // namespace tolvane
