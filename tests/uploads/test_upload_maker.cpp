#include "uploads/test_upload_maker.h"

#include <atomic>

#include "core/files/md5_digest.h"
#include "platform/main_queue.h"
#include "standin/routes_duplicates_presets.h"

namespace tolvane::test {
namespace {

// Counted apart from any maker: an operation may outlive the test that made it.
std::atomic<std::size_t> destroyed{0};
std::atomic<std::size_t> destroyedOnMainThread{0};

class TestUpload final : public AsynchronousOperation, public NetworkOperation {
public:
    TestUpload(TestUploadMaker& maker, std::shared_ptr<FileURLProvider> file, ManualUploadTarget target,
               std::string fileName)
        : maker_(maker), file_(std::move(file)), target_(std::move(target)), fileName_(std::move(fileName)) {}
    // Counted in file-level atomics, not in the maker, so the counts stay readable after the maker
    // is gone.
    ~TestUpload() override {
        if (isMainThread()) ++destroyedOnMainThread;
        ++destroyed;
    }

    std::string identifier() const override { return fileUploadOperationIdentifier; }
    void reset() override {}

    void main() override {
        std::optional<ManualUploadOutcome> outcome;
        // Held before anything is sent; a cancel meanwhile sends nothing.
        const auto heldAt = maker_.heldAt();
        // The body gate is moved before waiting, so a cancel during the hold reports how much
        // went: part (1) or whole (3). With beforeTheFile it stays unread (0).
        if (heldAt != TestUploadMaker::HeldAt::beforeTheFile) startBody();
        if (heldAt == TestUploadMaker::HeldAt::afterTheWholeFile) wholeBodyRead();
        // The reporter is keyed by this operation and lives only while it waits, so
        // reportHeldProgress reaches just the uploads held right now.
        maker_.addHeldReporter(this, [this](double fraction) { report(fraction); });
        const bool goesOn = maker_.waitWhileHeld([this] { return isCancelled(); });
        maker_.removeHeldReporter(this);
        // A cancel during the hold has already set the gate to stopped (2), so startBody returns
        // false and nothing is recorded as sent.
        if (!goesOn || !startBody()) {
            finish();
            return;
        }
        // outcome is read right after fileURL returns, so only a result delivered before then is
        // stored.
        file_->fileURL([&](ProviderResult<std::filesystem::path> file) {
            if (!file) {
                outcome = ManualUploadOutcome::failure({"missing file", false, std::nullopt, std::nullopt});
                return;
            }
            // A failure is looked up only after the file resolves, and it skips recordSent, so a
            // failed file never counts in putCount or putsOf.
            if (auto failure = maker_.failureFor(fileName_)) {
                outcome = ManualUploadOutcome::failure(*failure);
                return;
            }
            const auto uri = maker_.recordSent({fileName_, target_, md5HexDigest(file.value())});
            report(0.5);
            report(1.0);
            // The album URI is derived from the image URI: "/api/v2/image/T-0" gives
            // "/api/v2/image/T-0-in-album".
            outcome = ManualUploadOutcome::success({uri + "-in-album", uri});
        });
        // Released on every path through the callback, including missing file and set failure.
        file_->releaseFileURL();
        {
            std::lock_guard lock(mutex_);
            outcome_ = std::move(outcome);
        }
        finish();
    }

    // The body's gate, as the transport's task keeps it: unread (0), partly
    // read (1), stopped (2), wholly read (3).
    bool startBody() {
        int state = 0;
        // If the swap from 0 fails, state holds the current value: 1 or 3 means the body is
        // already going (true), and 2 means stopped (false).
        return body_.compare_exchange_strong(state, 1) || state == 1 || state == 3;
    }
    void wholeBodyRead() {
        int state = 1;
        // Only a partly read body becomes wholly read; a stopped one stays stopped.
        body_.compare_exchange_strong(state, 3);
    }
    BodyGone stopBody() {
        // exchange returns the state before the stop: 0, or an earlier 2, reports that none went.
        switch (body_.exchange(2)) {
            case 1: return BodyGone::part;
            case 3: return BodyGone::whole;
            default: return BodyGone::none;
        }
    }
    TestUploadMaker& maker() { return maker_; }

    void report(double progress) {
        // Copied under the lock and called outside it, so a handler that calls setProgressHandler
        // does not deadlock on the non-recursive mutex.
        std::function<void(double)> handler;
        {
            std::lock_guard lock(mutex_);
            handler = progress_;
        }
        if (handler) handler(progress);
    }

    // These members are public so that TestUploadHandle can reach them; mutex_ guards both
    // progress_ and outcome_.
    std::mutex mutex_;
    std::function<void(double)> progress_;
    std::optional<ManualUploadOutcome> outcome_;

private:
    std::atomic<int> body_{0};
    TestUploadMaker& maker_;
    std::shared_ptr<FileURLProvider> file_;
    ManualUploadTarget target_;
    std::string fileName_;
};

class TestUploadHandle final : public ManualUploadOperation {
public:
    explicit TestUploadHandle(std::shared_ptr<TestUpload> operation) : operation_(std::move(operation)) {}
    std::shared_ptr<AsynchronousOperation> operation() const override { return operation_; }
    void setProgressHandler(std::function<void(double)> handler) override {
        std::lock_guard lock(operation_->mutex_);
        operation_->progress_ = std::move(handler);
    }
    BodyGone cancelAndTellHowMuchOfBodyWent() override {
        // Cancel comes first so that the waitWhileHeld predicate sees it, then the gate is
        // stopped, then the held uploads are woken to recheck.
        operation_->cancel();
        const BodyGone went = operation_->stopBody();
        operation_->maker().wakeHeld();
        return went;
    }
    std::optional<ManualUploadOutcome> outcome() const override {
        std::lock_guard lock(operation_->mutex_);
        return operation_->outcome_;
    }

private:
    std::shared_ptr<TestUpload> operation_;
};

const std::string kSignaturePrefix = "/api/v2/user/";

}  // namespace

std::size_t TestUploadMaker::operationsDestroyed() { return destroyed.load(); }
std::size_t TestUploadMaker::operationsDestroyedOnMainThread() { return destroyedOnMainThread.load(); }

std::shared_ptr<ManualUploadOperation> TestUploadMaker::make(std::shared_ptr<FileURLProvider> fileSource,
                                                             ManualUploadTarget target, std::string fileName,
                                                             OperationInfo tag, RunnableConditions conditions) {
    auto operation = std::make_shared<TestUpload>(*this, std::move(fileSource), std::move(target), std::move(fileName));
    operation->setInfo(std::move(tag));
    operation->setAllowedConditions(conditions);
    return std::make_shared<TestUploadHandle>(operation);
}

void TestUploadMaker::holdChecks() {
    // For a username of "ann" the held path is "/api/v2/user/ann!imagesignature".
    server_.setFault(kSignaturePrefix + username_ + "!imagesignature", standin::Fault::holdUntilReleased());
}

void TestUploadMaker::releaseChecks() {
    // Clears every fault on the server, not only the signature hold.
    server_.clearFaults();
    server_.releaseHeld();
}

bool TestUploadMaker::waitForHeldCheck(std::size_t count) { return server_.waitForHeld(count); }

void TestUploadMaker::holdUploads(HeldAt at) {
    std::lock_guard lock(mutex_);
    holdUploads_ = true;
    heldAt_ = at;
}

TestUploadMaker::HeldAt TestUploadMaker::heldAt() const {
    std::lock_guard lock(mutex_);
    // With no hold set, main() leaves the gate unread until after its (immediate) wait.
    return holdUploads_ ? heldAt_ : HeldAt::beforeTheFile;
}

void TestUploadMaker::reportHeldProgress(double fraction) {
    std::lock_guard lock(mutex_);
    // Reporters run with the maker's mutex held, so a reporter must not call back into the maker.
    for (const auto& [upload, report] : heldReporters_) report(fraction);
}

void TestUploadMaker::addHeldReporter(const void* upload, std::function<void(double)> report) {
    std::lock_guard lock(mutex_);
    heldReporters_[upload] = std::move(report);
}

void TestUploadMaker::removeHeldReporter(const void* upload) {
    std::lock_guard lock(mutex_);
    heldReporters_.erase(upload);
}

void TestUploadMaker::releaseUploads() {
    {
        std::lock_guard lock(mutex_);
        holdUploads_ = false;
    }
    heldChanged_.notify_all();
}

bool TestUploadMaker::waitForHeldUpload(std::size_t count) {
    std::unique_lock lock(mutex_);
    // Gives up after 20 seconds and returns false then.
    return heldChanged_.wait_for(lock, std::chrono::seconds(20), [&] { return heldUploads_ >= count; });
}

std::size_t TestUploadMaker::heldUploadCount() const {
    std::lock_guard lock(mutex_);
    return heldUploads_;
}

bool TestUploadMaker::waitWhileHeld(const std::function<bool()>& cancelled) {
    std::unique_lock lock(mutex_);
    // Not held: the upload is not counted and goes on unless it is already cancelled.
    if (!holdUploads_) return !cancelled();
    ++heldUploads_;
    // Wakes waitForHeldUpload, which waits on the same condition.
    heldChanged_.notify_all();
    // Wakes when the hold is released or a cancel calls wakeHeld.
    heldChanged_.wait(lock, [&] { return !holdUploads_ || cancelled(); });
    --heldUploads_;
    return !cancelled();
}

void TestUploadMaker::wakeHeld() {
    { std::lock_guard lock(mutex_); }
    heldChanged_.notify_all();
}

int TestUploadMaker::putCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(sent_.size());
}

int TestUploadMaker::putsOf(const std::string& md5) const {
    std::lock_guard lock(mutex_);
    int count = 0;
    for (const auto& sent : sent_) count += sent.md5 == md5 ? 1 : 0;
    return count;
}

std::optional<ManualUploadTarget> TestUploadMaker::targetOf(const std::string& fileName) const {
    std::lock_guard lock(mutex_);
    for (const auto& sent : sent_) {
        // The first upload recorded for the name wins.
        if (sent.fileName == fileName) return sent.target;
    }
    return std::nullopt;
}

void TestUploadMaker::failWith(const std::string& fileName, ManualUploadFailure failure) {
    std::lock_guard lock(mutex_);
    failures_[fileName] = std::move(failure);
}

std::optional<ManualUploadFailure> TestUploadMaker::failureFor(const std::string& fileName) const {
    std::lock_guard lock(mutex_);
    auto found = failures_.find(fileName);
    if (found == failures_.end()) return std::nullopt;
    return found->second;
}

std::string TestUploadMaker::recordSent(Sent sent) {
    std::string uri;
    {
        std::lock_guard lock(mutex_);
        // Numbered by the list size before the push, so the first send gets "T-0" and the second
        // "T-1".
        uri = "/api/v2/image/T-" + std::to_string(sent_.size());
        sent_.push_back(sent);
    }
    standin::duplicatesPresetsArea(server_)->addImage(nodeID_, {sent.md5, sent.fileName, uri, std::nullopt});
    return uri;
}

}  // namespace tolvane::test
