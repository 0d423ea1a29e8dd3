#pragma once
// Operations for the scheduler's tests: a deferred operation (its work ends
// when the test says so) that the scheduler accepts, with a chosen
// identifier, tag and conditions; a power source the test moves by hand; and
// a reader of the scheduler's log lines.

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/logging/tn_logger.h"
#include "platform/system_log_file.h"
#include "transport/operation/network_error.h"
#include "transport/operation/network_operation.h"
#include "transport/operation/asynchronous_operation.h"
#include "transport/operation/test_operations.h"

namespace tolvane::test {

class ScheduledOperation final : public DeferredOperation, public NetworkOperation {
public:
    static std::shared_ptr<ScheduledOperation> make(std::string identifier, OperationInfo info = {},
                                                    RunnableConditions conditions = RunnableConditions()) {
        auto operation = std::make_shared<ScheduledOperation>();
        operation->identifier_ = std::move(identifier);
        operation->setInfo(std::move(info));
        operation->setAllowedConditions(std::move(conditions));
        return operation;
    }
    std::string identifier() const override { return identifier_; }
    void reset() override {}

private:
    std::string identifier_;
};

class AdjustablePowerManager final : public PowerManager {
public:
    PowerState powerState() const override {
        std::lock_guard lock(mutex_);
        return state_;
    }
    bool isLowPowerMode() const override { return lowPower_.load(); }
    void set(PowerState state) {
        std::lock_guard lock(mutex_);
        state_ = state;
    }
    std::atomic<bool> lowPower_{false};

private:
    mutable std::mutex mutex_;
    PowerState state_{ChargingState::full, 1.0};
};

// The scheduler's notice lines from the file sink in `folder`.
inline std::vector<std::string> schedulerLogLines(const std::filesystem::path& folder) {
    TNLogger::shared().flush();
    std::vector<std::string> lines;
    std::ifstream in(folder / "tolvane.log");
    for (std::string line; std::getline(in, line);) {
        auto entry = parseSystemLogLine(line);
        if (entry && entry->category == NetworkLogging::networkManager.categoryName) lines.push_back(entry->message);
    }
    return lines;
}

}  // namespace tolvane::test
