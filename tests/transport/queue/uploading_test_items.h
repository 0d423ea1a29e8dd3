/*
 * Every piece of a TestItem's mutable state sits under one mutex, and each change notifies a
 * condition variable, so queue threads can update the item while the test thread blocks in waitFor
 * until a predicate holds or a timeout passes. prepare() counts the call and wakes waiters before
 * it answers; completions always run after the lock is released, and a held one is stored until
 * release() runs it outside the lock or dropHeld() discards it. TestItemProvider is the
 * identifier-to-item table the queue looks items up in. QueueStandinTest builds a queue configured
 * with that provider and with a network manager on manual wifi reachability, makes items backed by
 * real files of distinct sizes, and tears down in a fixed order: held preparations dropped, the
 * queue unpaused and cancelled, the session drained, the queue destroyed, and pending main-queue
 * work run.
 */
#pragma once
// Items and a provider for the upload queue's tests: an item records every
// status it is given and prepares at once, fails, or holds its preparation
// until the test lets it go; the fixture wires a queue to the stand-in.

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/main_queue.h"
#include "platform/network_reachability.h"
#include "transport/network/application_power_manager.h"
#include "transport/network/network_manager.h"
#include "transport/queue/tq_uploading.h"
#include "transport/upload/upload_test_support.h"

namespace tolvane::test {

class TestItem final : public TQUploadingItem {
public:
    // Selects how prepare() answers: success, a held completion, plain failure, or a preparation
    // error of kind entityNotInMemory.
    enum class Prepare { succeed, hold, fail, entityNotInMemory };

    TestItem(std::string identifier, std::string destination, std::optional<std::string> path, std::int64_t size,
             Prepare prepare = Prepare::succeed, TQUploadingItemStatus status = TQUploadingItemStatus::queued)
        : identifier_(std::move(identifier)), destination_(std::move(destination)), path_(std::move(path)),
          size_(size), prepare_(prepare), status_(status) {}

    std::string filename() const override { return identifier_ + ".jpg"; }
    std::string destinationUri() const override { return destination_; }
    std::string uploadIdentifier() const override { return identifier_; }
    std::optional<std::string> filePath() const override { return path_; }
    std::int64_t fileSize() const override { return size_; }
    // Locked because the queue updates the status from its own threads while tests read it.
    TQUploadingItemStatus status() const override {
        std::lock_guard lock(mutex_);
        return status_;
    }
    // Each call appends to the history, even a repeat of the current status, and wakes every
    // waitFor.
    void update(TQUploadingItemStatus status, std::optional<std::string> message) override {
        std::lock_guard lock(mutex_);
        status_ = status;
        message_ = message;
        history_.push_back(status);
        changed_.notify_all();
    }
    // The completion is always called with the lock released, since a completion that calls back
    // into update() or status() would otherwise block on this non-recursive mutex.
    void prepare(PrepareCompletion completion) override {
        std::unique_lock lock(mutex_);
        ++prepareCalls_;
        changed_.notify_all();
        switch (prepare_) {
            case Prepare::succeed: lock.unlock(); completion(true, std::nullopt); return;
            case Prepare::hold: held_ = std::move(completion); return;
            case Prepare::fail: lock.unlock(); completion(false, std::nullopt); return;
            case Prepare::entityNotInMemory: {
                lock.unlock();
                UploadError error;
                error.kind = UploadError::Kind::preparation;
                // The two trailing fields are left empty; only the kind is set.
                error.preparation = UploadPreparationError{UploadPreparationError::Kind::entityNotInMemory, {}, {}};
                completion(false, error);
                return;
            }
        }
    }

    // Lets a held preparation succeed; later ones succeed at once.
    void release() {
        // The held completion is taken and prepare_ is switched under the lock, then the
        // completion runs outside it; without a held completion, only later preparations change.
        PrepareCompletion completion;
        {
            std::lock_guard lock(mutex_);
            prepare_ = Prepare::succeed;
            completion = std::move(held_);
            held_ = nullptr;
        }
        if (completion) completion(true, std::nullopt);
    }
    // Discards a held completion without calling it, so that preparation never answers.
    void dropHeld() {
        std::lock_guard lock(mutex_);
        held_ = nullptr;
    }
    int prepareCalls() const {
        std::lock_guard lock(mutex_);
        return prepareCalls_;
    }
    std::optional<std::string> message() const {
        std::lock_guard lock(mutex_);
        return message_;
    }
    std::vector<TQUploadingItemStatus> history() const {
        std::lock_guard lock(mutex_);
        return history_;
    }
    // Waits (bounded, for the network) until the predicate holds.
    bool waitFor(const std::function<bool(const TestItem&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
        // The predicate runs with the lock released, because predicates call status() or
        // prepareCalls(), which lock the same mutex; the result is false if the timeout passes
        // first.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            lock.unlock();
            bool ok = done(*this);
            lock.lock();
            return ok;
        });
    }
    bool waitForStatus(TQUploadingItemStatus status) const {
        return waitFor([status](const TestItem& item) { return item.status() == status; });
    }
    bool waitForPrepare(int calls) const {
        // Holds once prepare has been called at least this many times in total, counting earlier
        // calls.
        return waitFor([calls](const TestItem& item) { return item.prepareCalls() >= calls; });
    }

private:
    const std::string identifier_;
    const std::string destination_;
    const std::optional<std::string> path_;
    const std::int64_t size_;
    // Guards every non-const field below; mutable so that the const accessors can lock it.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Prepare prepare_;
    TQUploadingItemStatus status_;
    std::optional<std::string> message_;
    std::vector<TQUploadingItemStatus> history_;
    int prepareCalls_ = 0;
    // Empty unless a preparation is being held; release() and dropHeld() both clear it.
    PrepareCompletion held_;
};

class TestItemProvider final : public TQUploadingItemProvider {
public:
    void add(const std::shared_ptr<TestItem>& item) {
        std::lock_guard lock(mutex_);
        // A second item with the same identifier replaces the first.
        items_[item->uploadIdentifier()] = item;
    }
    std::shared_ptr<TQUploadingItem> item(const std::string& uploadIdentifier) override {
        std::lock_guard lock(mutex_);
        auto found = items_.find(uploadIdentifier);
        // An unknown identifier yields nullptr rather than throwing.
        return found == items_.end() ? nullptr : found->second;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<TestItem>> items_;
};

// A queue over the stand-in's upload host, with items made on request.
class QueueStandinTest : public UploadStandinTest {
protected:
    void SetUp() override {
        UploadStandinTest::SetUp();
        mainQueue().adoptCurrentThread();
        networkManager = std::make_shared<NetworkManager>(
            std::make_shared<ManualNetworkReachability>(ReachabilityConnection::wifi),
            std::make_shared<ApplicationPowerManager>());
        queue = TQUploading::make();
        queue->configure(provider, networkManager);
    }
    void TearDown() override {
        // Dropped first, so no held preparation can answer into the queue being torn down.
        for (const auto& item : made) item->dropHeld();
        queue->setPaused(false);
        queue->cancelAll();
        // Let the session's last reports land before the queue goes.
        auto session = queue->coordinator()->sessionManager();
        // One 10-second deadline covers both waits below, not 10 seconds each.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((session->uploadTaskCount() > 0 || !queue->uploadsInProgress().empty()) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        queue->progressSnapshot();
        // A weak reference checks that, once the fixture lets go, nothing else keeps the queue
        // alive.
        std::weak_ptr<TQUploading> gone = queue;
        queue.reset();
        // A report under way may hold it a moment longer.
        while (!gone.expired() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_TRUE(gone.expired());
        networkManager.reset();
        mainQueue().runPending();
        UploadStandinTest::TearDown();
    }

    std::shared_ptr<TestItem> makeItem(const std::string& identifier, TestItem::Prepare prepare =
                                                                          TestItem::Prepare::succeed,
                                       std::string destination = "/api/v2/album/Q1") {
        // Each file is 2000 bytes plus the number of items made before it (2000, 2001, ...), so
        // every item has its own size.
        auto path = writeFile(identifier + ".bin", std::string(2000 + made.size(), 'x'));
        auto item = std::make_shared<TestItem>(identifier, std::move(destination), path.string(),
                                               static_cast<std::int64_t>(std::filesystem::file_size(path)), prepare);
        provider->add(item);
        made.push_back(item);
        return item;
    }

    std::vector<std::shared_ptr<TQUploadingItem>> asItems(const std::vector<std::shared_ptr<TestItem>>& items) {
        // Converts to the base interface pointers the queue's calls take.
        return {items.begin(), items.end()};
    }

    std::shared_ptr<TestItemProvider> provider = std::make_shared<TestItemProvider>();
    std::shared_ptr<NetworkManager> networkManager;
    std::shared_ptr<TQUploading> queue;
    // Every item made, kept so TearDown can drop their held preparations.
    std::vector<std::shared_ptr<TestItem>> made;
};

}  // namespace tolvane::test
