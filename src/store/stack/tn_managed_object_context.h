#pragma once
// A unit of work on the store with an executor of its own: the main context
// runs on the main queue, every private context on a serial executor of its
// own. Everything a context and its objects do runs on that executor, through
// perform (queued) or performAndWait (which runs at once when already there).
// Called off that executor, an operation or a change of an object's value is
// refused before it touches anything: a fault is logged and StoreError thrown.
//
// A context keeps an identity map (one object per stored row while anyone
// holds it), its inserted, changed and deleted objects, and which properties
// changed. Fetches see its own unsaved inserts and changes and hide its
// unsaved deletes. A save writes everything in one transaction; afterwards
// every other live context of the stack merges it on its own executor. Rows
// that the foreign keys delete or clear along with the save's deletes (stored
// by another context after this one applied its delete rules) are part of the
// save's notice, so every context holding them lets them go.

#include <cstdint>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/executor.h"
#include "store/stack/context_did_save.h"
#include "store/stack/fetch_request.h"
#include "store/stack/managed_object.h"

namespace tolvane {

class PersistentStore;

class TNManagedObjectContext : public std::enable_shared_from_this<TNManagedObjectContext> {
public:
    enum class ConcurrencyType { mainQueue, privateQueue };
    // The notice is shared, not copied, by every context that merges it.
    using SaveHandler =
        std::function<void(const TNManagedObjectContext&, const std::shared_ptr<const ContextDidSave>&)>;
    using MergeObserver = std::function<void(const ContextDidSave&)>;

    // Made by DataManager; `onSave` runs after each commit, before the next
    // save of the stack may begin.
    TNManagedObjectContext(ConcurrencyType type, std::shared_ptr<PersistentStore> store,
                           std::optional<std::string> name, SaveHandler onSave);
    ~TNManagedObjectContext();
    TNManagedObjectContext(const TNManagedObjectContext&) = delete;
    TNManagedObjectContext& operator=(const TNManagedObjectContext&) = delete;

    const std::optional<std::string>& name() const { return name_; }
    ConcurrencyType concurrencyType() const { return type_; }
    Executor& executor() const { return *executor_; }
    bool isOnQueue() const { return executor_->isCurrent(); }

    // Queues `work` on the context's executor; the context stays alive until
    // it has run. An exception that escapes `work` is logged.
    void perform(std::function<void()> work);

    // Runs `work` on the context's executor and waits; at once when already
    // there. Its result is returned and its exception rethrown here.
    template <typename Work>
    auto performAndWait(Work&& work) -> std::invoke_result_t<Work&> {
        using Result = std::invoke_result_t<Work&>;
        if (isOnQueue()) return work();
        std::exception_ptr error;
        if constexpr (std::is_void_v<Result>) {
            executor_->sync([&] {
                try {
                    work();
                } catch (...) {
                    error = std::current_exception();
                }
            });
            if (error) std::rethrow_exception(error);
        } else {
            std::optional<Result> result;
            executor_->sync([&] {
                try {
                    result.emplace(work());
                } catch (...) {
                    error = std::current_exception();
                }
            });
            if (error) std::rethrow_exception(error);
            return std::move(*result);
        }
    }

    // --- The calls below run on the context's executor only. ---

    std::shared_ptr<ManagedObject> insertNewObject(const EntityDescription& entity);
    template <typename T>
    std::shared_ptr<T> insertNew() {
        return std::static_pointer_cast<T>(insertNewObject(T::entityDescription()));
    }

    // Marks the object deleted and applies the delete rules at once: objects
    // whose to-one points at it are deleted (cascade) or lose the reference
    // (nullify). A new object is simply dropped.
    void deleteObject(const std::shared_ptr<ManagedObject>& object);

    // Throws StoreError when the store cannot be read.
    std::vector<std::shared_ptr<ManagedObject>> execute(const FetchRequest& request);
    template <typename T>
    std::vector<std::shared_ptr<T>> fetch(const FetchRequest& request) {
        std::vector<std::shared_ptr<T>> result;
        for (auto& object : execute(request)) {
            if (auto typed = std::dynamic_pointer_cast<T>(object)) result.push_back(std::move(typed));
        }
        return result;
    }
    std::vector<ObjectID> fetchObjectIDs(const FetchRequest& request);
    // What fetch would return, counted without reading a row: SQLite counts
    // the stored rows and the unsaved objects of the entity here correct
    // that (only their ids are looked up), so the cost follows the unsaved
    // objects, not the stored rows. Throws StoreError.
    std::size_t count(const FetchRequest& request);

    // The distinct values of `property` among the objects fetch would
    // return, in storedValueLess order. Read over an index by SQLite and
    // corrected by the unsaved objects of the entity here, as count is: no
    // stored row is read. Throws StoreError.
    std::vector<StoredValue> distinctValues(const FetchRequest& request, std::size_t property);

    // A tally the schema keeps of an entity's rows (PersistentStore::tally):
    // its table, and the integer properties that are its group (a row
    // without one counts under 0) and its value.
    struct TallyKey {
        std::string table;
        std::size_t groupProperty = 0;
        std::size_t valueProperty = 0;
    };
    // The rows per value, of one group or of all, as fetch would count
    // them: the stored tally corrected by the unsaved objects of `entity`
    // here (a stored row among them is read by its id). Lines may hold 0.
    // Throws StoreError.
    std::vector<std::pair<std::int64_t, std::int64_t>> tally(const EntityDescription& entity, const TallyKey& key,
                                                             std::optional<std::int64_t> group);

    // The context's object for the id: the one it holds, else the stored
    // row. Nothing when the row does not exist (or its deletion is pending
    // here). Throws StoreError when the store cannot be read.
    std::shared_ptr<ManagedObject> existingObject(const ObjectID& id);
    template <typename T>
    std::shared_ptr<T> existing(const ObjectID& id) {
        return std::dynamic_pointer_cast<T>(existingObject(id));
    }

    bool hasChanges() const;
    // Writes every change in one transaction; new objects get permanent ids.
    // Throws StoreError when the write fails: then nothing is stored and the
    // context keeps its changes.
    void save();
    // The same, but only when `condition` holds inside the save's transaction
    // (see PersistentStore::Precondition: it runs holding the store's write
    // lock, so what it reads is what the save would be written over, and it
    // must not save). False when it did not hold: nothing is written and the
    // context keeps its changes. True when saved or nothing was unsaved.
    bool saveIf(const std::function<bool()>& condition);
    // The same as save(), but the commit does not wait for the disk. A crash
    // of the process loses nothing (the write-ahead log has it); the store
    // syncs it on a thread of its own shortly after (wal_durability.h), and
    // only a crash of the system before that sync may lose it. For saves
    // on the main thread that come often (the upload queue's drain).
    void saveWithoutSync();
    // Drops every unsaved change.
    void rollback();
    // Forgets the object's unsaved changes: an inserted object is dropped, a
    // changed one takes its stored values again (gone when its row is).
    // A pending deletion stays. Throws StoreError when the row cannot be read.
    void refreshObject(const std::shared_ptr<ManagedObject>& object);

    // Applies another context's save: held objects take the saved values
    // except where this context has its own unsaved change; deleted ones are
    // dropped. Then the merge observers run (on this executor).
    void mergeChanges(const ContextDidSave& notice);
    void addMergeObserver(MergeObserver observer);

    // From any thread: whether a save naming objects of `entities` can
    // change anything here, so the stack hands this context its notice.
    // It can when the context has merge observers, or has ever fetched,
    // looked up or inserted objects of one of them: an entity is noted
    // before the store is read for it, so a save that finds it unnoted
    // committed before that read, and the read sees what it wrote. A
    // context that never held an upload row is not woken for every upload
    // the queue saves.
    bool mayBeAffectedBy(const std::vector<const EntityDescription*>& entities) const;
    // How many notices this context has merged (tests and benches).
    std::uint64_t noticesMerged() const { return noticesMerged_.load(std::memory_order_relaxed); }

    // How many objects the context holds (identity map entries still alive).
    std::size_t registeredObjectCount() const;

private:
    bool saveChanges(const std::function<bool()>& condition, bool syncToDisk);
    friend class ManagedObject;

    void requireQueue(const char* where) const;
    // Before the store is read for, or an object is made of, `entity`.
    void noteMayHold(const EntityDescription& entity);
    std::shared_ptr<ManagedObject> registerRow(const EntityDescription& entity, std::int64_t key,
                                               std::vector<StoredValue> values);
    void markChanged(ManagedObject& object, std::size_t property, const StoredValue& oldValue);
    void makePending(ManagedObject& object);
    void dropPending(ManagedObject& object);
    void deleteRecursively(const std::shared_ptr<ManagedObject>& object);
    std::vector<std::shared_ptr<ManagedObject>> pendingCandidates(const FetchRequest& request);
    std::vector<std::shared_ptr<ManagedObject>> executeFirst(const FetchRequest& request);
    void indexInsert(ManagedObject& object);
    void indexErase(ManagedObject& object);
    void indexMove(ManagedObject& object, std::size_t property, const StoredValue& oldValue);

    ConcurrencyType type_;
    std::shared_ptr<PersistentStore> store_;
    std::optional<std::string> name_;
    SaveHandler onSave_;
    std::shared_ptr<Executor> ownExecutor_;
    Executor* executor_;

    std::unordered_map<ObjectID, std::weak_ptr<ManagedObject>, ObjectIDHash> registered_;
    std::size_t registrationsSincePrune_ = 0;
    std::uint64_t nextSequence_ = 1;

    // Objects with unsaved changes (inserted, updated or deleted), kept alive
    // until the next save; and per entity and indexed text property, the
    // pending objects by value, so fetches by key need not scan them all.
    std::unordered_map<const EntityDescription*, std::unordered_set<std::shared_ptr<ManagedObject>>> pending_;
    std::unordered_map<const EntityDescription*,
                       std::unordered_map<std::size_t, std::unordered_multimap<std::string, ManagedObject*>>>
        pendingIndex_;
    std::vector<MergeObserver> mergeObservers_;

    // The entities this context may hold objects of, and whether it has
    // merge observers: read by the saving thread (mayBeAffectedBy).
    mutable std::mutex heldEntitiesMutex_;
    std::vector<const EntityDescription*> heldEntities_;
    std::atomic<bool> hasMergeObservers_{false};
    std::atomic<std::uint64_t> noticesMerged_{0};
};

}  // namespace tolvane
