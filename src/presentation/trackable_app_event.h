#pragma once
// An AppEvent as the analytics tracker takes it: every one is caused by the
// user and carries no node, media or contexts of its own; the count becomes
// the event's value.

#include "analytics/trackable.h"
#include "uploads/upload_analytics.h"

namespace tolvane {

class TrackableAppEvent final : public TrackableEvent {
public:
    explicit TrackableAppEvent(AppEvent event) : event_(std::move(event)) {}

    std::string category() const override { return event_.category; }
    std::string action() const override { return event_.action; }
    std::optional<std::string> label() const override { return event_.label; }
    std::optional<double> value() const override {
        if (!event_.value) return std::nullopt;
        return static_cast<double>(*event_.value);
    }
    std::optional<std::string> screenName() const override { return event_.screenName; }
    AnalyticsSource source() const override { return AnalyticsSource::user; }

    const AppEvent& event() const { return event_; }

private:
    AppEvent event_;
};

}  // namespace tolvane
