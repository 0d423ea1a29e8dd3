#pragma once
// A provider that answers what the test sets and counts how often it was
// asked; the completion form keeps its completion until the test answers
// (never, for a service that stays silent).

#include <atomic>
#include <set>
#include <mutex>
#include <vector>

#include "api/limits/upload_limits_provider.h"

namespace tolvane::test {

class FakeUploadLimitsProvider final : public UploadLimitsProvider {
public:
    explicit FakeUploadLimitsProvider(UploadLimitsPtr answer = nullptr) : answer_(std::move(answer)) {}

    void setAnswer(UploadLimitsPtr answer) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }
    void uploadLimits(const std::string& username, Completion completion) override {
        std::lock_guard lock(mutex_);
        askedNames_.push_back(username);
        pending_.push_back(std::move(completion));
    }
    UploadLimitsPtr uploadLimits(const std::string& username) override {
        std::lock_guard lock(mutex_);
        ++blockingAsks;
        askedNames_.push_back(username);
        return answer_;
    }
    void clearCache() override { ++clearCount; }

    // Answers every waiting completion with the current answer.
    void answerPending() {
        std::vector<Completion> pending;
        UploadLimitsPtr answer;
        {
            std::lock_guard lock(mutex_);
            pending.swap(pending_);
            answer = answer_;
        }
        for (auto& completion : pending) {
            if (completion) completion(answer);
        }
    }
    std::vector<std::string> askedNames() const {
        std::lock_guard lock(mutex_);
        return askedNames_;
    }
    std::size_t askCount() const { return askedNames().size(); }

    std::atomic<int> clearCount{0};
    // Calls of the blocking form: each would hold its caller until the
    // service answers.
    std::atomic<int> blockingAsks{0};

private:
    mutable std::mutex mutex_;
    UploadLimitsPtr answer_;
    std::vector<std::string> askedNames_;
    std::vector<Completion> pending_;
};

// Limits of an account with the given accepted extensions per kind.
UploadLimitsPtr makeLimits(const std::vector<std::pair<FileType, std::set<std::string>>>& kinds);

}  // namespace tolvane::test
