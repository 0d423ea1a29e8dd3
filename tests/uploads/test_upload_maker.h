#pragma once
// A maker of file uploads for the manager's tests that sends nothing over
// the network: its operation reads the file through the provider it was
// given, records what would have gone to the upload host, and makes the
// stand-in's duplicate check know the file from then on, as the service
// would. Files can be set to fail with a given message. Uploads can be held
// once they run, before any of the file is sent; one cancelled while held
// sends nothing and says so.

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "standin/standin_server.h"
#include "uploads/manual_upload_operation.h"

namespace tolvane::test {

class TestUploadMaker final : public ManualUploadOperationMaker {
public:
    TestUploadMaker(standin::StandinServer& server, std::string nodeID, std::string username)
        : server_(server), nodeID_(std::move(nodeID)), username_(std::move(username)) {}

    std::shared_ptr<ManualUploadOperation> make(std::shared_ptr<FileURLProvider> fileSource, ManualUploadTarget target,
                                                std::string fileName, OperationInfo tag,
                                                RunnableConditions conditions) override;

    // Duplicate checks wait at the stand-in until released.
    void holdChecks();
    void releaseChecks();
    bool waitForHeldCheck(std::size_t count = 1);

    // Uploads wait, running, before they send anything, until released
    // (or cancelled: then they send nothing more); or with part of the file
    // sent, or all of it (so a cancel says so).
    enum class HeldAt { beforeTheFile, afterPartOfTheFile, afterTheWholeFile };
    void holdUploads(HeldAt at = HeldAt::beforeTheFile);
    HeldAt heldAt() const;
    // The held uploads report this fraction of their file sent.
    void reportHeldProgress(double fraction);
    void addHeldReporter(const void* upload, std::function<void(double)> report);
    void removeHeldReporter(const void* upload);
    void releaseUploads();
    bool waitForHeldUpload(std::size_t count = 1);
    std::size_t heldUploadCount() const;

    // Uploads that sent their file, all and per content.
    int putCount() const;
    int putsOf(const std::string& md5) const;
    // Where the upload of `fileName` went.
    std::optional<ManualUploadTarget> targetOf(const std::string& fileName) const;
    void failWith(const std::string& fileName, ManualUploadFailure failure);
    // The maker's upload operations destroyed so far in this process, and
    // those of them destroyed on the main thread.
    static std::size_t operationsDestroyed();
    static std::size_t operationsDestroyedOnMainThread();

    // Called by the operations.
    struct Sent {
        std::string fileName;
        ManualUploadTarget target;
        std::string md5;
    };
    std::optional<ManualUploadFailure> failureFor(const std::string& fileName) const;
    std::string recordSent(Sent sent);
    // A running upload waits here while uploads are held; false when it was
    // cancelled meanwhile (`cancelled` asked under the maker's lock).
    bool waitWhileHeld(const std::function<bool()>& cancelled);
    // A cancel wakes the held uploads.
    void wakeHeld();

private:
    standin::StandinServer& server_;
    std::string nodeID_;
    std::string username_;
    mutable std::mutex mutex_;
    std::vector<Sent> sent_;
    std::map<std::string, ManualUploadFailure> failures_;
    std::condition_variable heldChanged_;
    bool holdUploads_ = false;
    HeldAt heldAt_ = HeldAt::beforeTheFile;
    std::map<const void*, std::function<void(double)>> heldReporters_;
    std::size_t heldUploads_ = 0;
};

}  // namespace tolvane::test
