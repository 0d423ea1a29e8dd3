#pragma once
// Operations for the tests of the operation base: one whose work ends when
// the test says so, and a recorder of the change notices it sends.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "transport/operation/asynchronous_operation.h"

namespace tolvane::test {

class DeferredOperation : public AsynchronousOperation {
public:
    static std::shared_ptr<DeferredOperation> make() { return std::make_shared<DeferredOperation>(); }

    void main() override {
        ++mainRuns;
        if (onMain) onMain(*this);
    }
    // Stops the work at once, as a network operation does on cancel.
    void cancel() override {
        AsynchronousOperation::cancel();
        if (finishOnCancel && isExecuting()) finish();
    }
    // What the work does when it ends; true if it finished the operation.
    bool complete() { return finish(); }

    std::function<void(DeferredOperation&)> onMain;
    bool finishOnCancel = false;
    std::atomic<int> mainRuns{0};
};

// Records every notice as "will isReady", "did isExecuting", ...
class NoticeRecorder {
public:
    explicit NoticeRecorder(Operation& operation) : operation_(operation) {
        token_ = operation.addObserver([this](OperationKey key, ChangePhase phase) {
            std::lock_guard lock(mutex_);
            notices_.push_back(std::string(phase == ChangePhase::willChange ? "will " : "did ") + keyName(key));
        });
    }
    ~NoticeRecorder() { operation_.removeObserver(token_); }
    NoticeRecorder(const NoticeRecorder&) = delete;
    NoticeRecorder& operator=(const NoticeRecorder&) = delete;

    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(notices_, {});
    }
    int count(const std::string& notice) {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& each : notices_) n += each == notice;
        return n;
    }

private:
    Operation& operation_;
    ObserverToken token_ = 0;
    std::mutex mutex_;
    std::vector<std::string> notices_;
};

}  // namespace tolvane::test
