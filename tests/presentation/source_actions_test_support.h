#pragma once
// Helpers of the source-list command and drop tests: account limits that
// take RAW files, answered when the test says so, and a record of what the
// window was asked to show.

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "api/limits/upload_limits_provider.h"
#include "api/model/upload_limits.h"
#include "presentation/source_actions/upload_roads.h"
#include "platform/main_queue.h"

namespace tolvane::test {

// jpg and png images, cr2 RAW, xmp sidecars, mov videos. The answer-later
// form holds its answers until release() when `held`; the blocking form
// fails the test when the main thread calls it.
class AccountLimitsProvider final : public UploadLimitsProvider {
public:
    AccountLimitsProvider() {
        auto limit = [](FileType type, std::set<std::string> accepted) {
            UploadLimitFields fields;
            fields.type = type;
            fields.acceptedFileExtensions = std::move(accepted);
            return std::make_shared<const UploadLimit>(std::move(fields));
        };
        UploadLimitsFields fields;
        fields.imageUploadLimit = limit(FileType::image, {"jpg", "png"});
        fields.rawUploadLimit = limit(FileType::raw, {"cr2"});
        fields.sidecarUploadLimit = limit(FileType::sidecar, {"xmp"});
        fields.videoUploadLimit = limit(FileType::video, {"mov"});
        fields.allAcceptedFileExtensions = {"jpg", "png", "cr2", "xmp", "mov"};
        fields.uri = "account";
        limits = std::make_shared<const BaseUploadLimits>(std::move(fields));
    }
    void uploadLimits(const std::string&, Completion completion) override {
        ++answerLaterCalls;
        std::unique_lock lock(mutex);
        if (held) {
            waiting.push_back(std::move(completion));
            return;
        }
        lock.unlock();
        if (completion) completion(limits);
    }
    UploadLimitsPtr uploadLimits(const std::string&) override {
        ++blockingCalls;
        EXPECT_FALSE(isMainThread()) << "the main thread waited for the upload limits";
        return limits;
    }
    void clearCache() override {}
    void release() {
        std::deque<Completion> ready;
        {
            std::lock_guard lock(mutex);
            ready.swap(waiting);
        }
        for (auto& completion : ready) {
            if (completion) completion(limits);
        }
    }

    UploadLimitsPtr limits;
    std::atomic<int> answerLaterCalls{0};
    std::atomic<int> blockingCalls{0};
    std::mutex mutex;
    bool held = false;
    std::deque<Completion> waiting;
};

// The window as the upload roads see it: choosers answer with what the test
// put in, alerts and prompts are recorded.
class RecordingHost final : public UploadRoadsHost {
public:
    bool hasWindow() const override { return window; }
    void presentFileChooser(std::vector<std::string> extensions, std::function<void(ChosenFiles)> chosen) override {
        chooserExtensions.push_back(std::move(extensions));
        if (!chooseFiles) return;
        // As the desktop's dialog hands them over: full paths.
        ChosenFiles files;
        for (const auto& file : *chooseFiles) files.add(file.native());
        chosen(std::move(files));
    }
    void presentFolderChooser(std::function<void(std::filesystem::path)> chosen) override {
        ++folderChoosers;
        if (chooseFolder) chosen(*chooseFolder);
    }
    void showAlert(const std::string& messageKey, const std::string& detail, bool) override {
        alerts.push_back(messageKey + " / " + detail);
    }
    void askToResume(std::function<void(bool)> answer) override {
        ++resumePrompts;
        if (resumeAnswer) answer(*resumeAnswer);
    }

    bool window = true;
    std::optional<std::vector<std::filesystem::path>> chooseFiles;  // none: cancelled
    std::optional<std::filesystem::path> chooseFolder;
    std::optional<bool> resumeAnswer;
    std::vector<std::vector<std::string>> chooserExtensions;
    int folderChoosers = 0;
    std::vector<std::string> alerts;
    int resumePrompts = 0;
};

}  // namespace tolvane::test
