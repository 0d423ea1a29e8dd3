#pragma once
// What the upload managers and the window report goes out here: events to
// the analytics tracker, usage signals through the `Analytics` facade.
// Both calls return at once from any thread.

#include <memory>

#include "analytics/tn_analytics.h"
#include "presentation/usage_signals.h"
#include "uploads/upload_analytics.h"

namespace tolvane {

class ApplicationAnalytics final : public UploadAnalytics {
public:
    ApplicationAnalytics(std::shared_ptr<TNAnalytics> tracker, std::shared_ptr<const Analytics> usageSignals)
        : tracker_(std::move(tracker)), usageSignals_(std::move(usageSignals)) {}

    void track(const AppEvent& event) override;
    void signal(const std::string& name, const std::map<std::string, std::string>& parameters) override;

private:
    std::shared_ptr<TNAnalytics> tracker_;
    std::shared_ptr<const Analytics> usageSignals_;
};

}  // namespace tolvane
