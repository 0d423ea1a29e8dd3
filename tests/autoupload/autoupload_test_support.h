#pragma once
// Shared by the automatic-upload tests: a process set up as the application
// would be (main queue on the test thread, a manual clock, a mount table the
// test controls, a signed-in user with known upload limits, a private HOME),
// and a recorder of notifications.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/media_bytes.h"
#include "api/limits/upload_limits_manager.h"
#include "autoupload/folder_scan_environment.h"
#include "core/keychain/keychain_test_support.h"
#include "platform/clock.h"
#include "platform/main_queue.h"
#include "platform/mount_table.h"
#include "platform/notification_center.h"
#include "platform/user_defaults.h"
#include "support/temp_dir.h"

namespace tolvane::test {

// Images jpg/png, videos mov, RAW cr2 (the service also knows nef, which
// this account does not take), sidecars xmp.
class FixedLimitsProvider final : public UploadLimitsProvider {
public:
    FixedLimitsProvider() {
        auto limit = [](FileType type, std::set<std::string> accepted, std::set<std::string> known = {}) {
            UploadLimitFields fields;
            fields.type = type;
            fields.acceptedFileExtensions = std::move(accepted);
            fields.additionalKnownFileExtensions = std::move(known);
            return std::make_shared<const UploadLimit>(std::move(fields));
        };
        UploadLimitsFields fields;
        fields.imageUploadLimit = limit(FileType::image, {"jpg", "png"});
        fields.rawUploadLimit = limit(FileType::raw, {"cr2"}, {"cr2", "NEF"});
        fields.sidecarUploadLimit = limit(FileType::sidecar, {"xmp"});
        fields.videoUploadLimit = limit(FileType::video, {"mov"});
        fields.uri = "fixed";
        limits_ = std::make_shared<const BaseUploadLimits>(std::move(fields));
    }
    void uploadLimits(const std::string&, Completion completion) override {
        if (completion) completion(limits_);
    }
    UploadLimitsPtr uploadLimits(const std::string&) override { return limits_; }
    void clearCache() override {}

private:
    UploadLimitsPtr limits_;
};

// A fresh manual clock that is never destroyed. A watched folder's timer
// keeps the clock it was made with, and a folder can be let go after its
// test ends, by a worker finishing the last task of a provider the manager
// already dropped; cancelling its alarm must not reach a destroyed clock.
inline ManualClock& keptManualClock() {
    static std::vector<std::unique_ptr<ManualClock>> clocks;  // still reachable: not a leak
    clocks.push_back(std::make_unique<ManualClock>());
    return *clocks.back();
}

class AutoUploadProcess {
public:
    AutoUploadProcess() {
        mainQueue().adoptCurrentThread();
        mainQueue().runPending();
        // The files a test writes carry the real time: the process's wall
        // time lies an hour after it, so they have long settled.
        clock.setWallTime(std::chrono::system_clock::now() + std::chrono::hours(1));
        setCurrentClock(&clock);
        setCurrentMountTable(&mounts);
        signIn("ann");
    }
    ~AutoUploadProcess() {
        mainQueue().runPending();
        setFolderScanEnvironment({});
        setCurrentMountTable(nullptr);
        setCurrentClock(nullptr);
        UserDefaults::resetSharedForTesting();
    }
    void signIn(std::optional<std::string> user) {
        setFolderScanEnvironment(
            {[user] { return user; }, std::make_shared<UploadLimitsManager>(std::make_shared<FixedLimitsProvider>())});
    }
    std::shared_ptr<UserDefaults> defaults() const {
        return std::make_shared<UserDefaults>(home.path() / "group-defaults.json");
    }

    IsolatedHome home;
    ManualClock& clock = keptManualClock();
    StaticMountTable mounts{{{"/", "ext4", "/dev/sda1"}}};
};

struct RecordedNotification {
    std::string name;
    const void* object;
    UserInfo userInfo;
};

class NotificationRecorder {
public:
    explicit NotificationRecorder(std::vector<std::string> names) {
        auto& center = NotificationCenter::defaultCenter();
        for (auto& name : names) {
            observers_.emplace_back(center, center.addObserver(name, [this](const Notification& n) {
                std::lock_guard lock(mutex_);
                seen_.push_back({n.name, n.object, n.userInfo});
            }));
        }
    }
    std::vector<RecordedNotification> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::size_t count(const std::string& name) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(
            std::count_if(seen_.begin(), seen_.end(), [&](const RecordedNotification& n) { return n.name == name; }));
    }
    void clear() {
        std::lock_guard lock(mutex_);
        seen_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<RecordedNotification> seen_;
    std::vector<ScopedObserver> observers_;
};

inline void touchFile(const std::filesystem::path& file, const std::string& content = "x") {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << mediaBytes(file, content);
}

}  // namespace tolvane::test
