/*
 * Keeps the stack's registry of contexts and relays each save to the others. Every context comes
 * from makeContext, which gives it a save callback holding only a weak pointer to the manager. A
 * save after the manager is gone therefore reaches no one. contextDidSave derives the affected
 * entities from the notice, then, under the lock, queues mergeChanges on each other live context
 * that may hold them. The main and read-only contexts are made lazily under that same lock and
 * cached.
 */
#include "store/stack/data_manager.h"

#include <algorithm>
#include <filesystem>

#include "core/logging/tn_logger.h"

namespace tolvane {

namespace {
// Only the file name, not the full path, goes into the registry's diagnostics.
std::string lastPathComponent(const char* file) { return std::filesystem::path(file).filename().string(); }
}  // namespace

DataManager::DataManager(std::shared_ptr<PersistentStore> store) : store_(std::move(store)) {}

std::shared_ptr<DataManager> DataManager::open(const std::filesystem::path& storeFile, const ObjectModel& model) {
    return std::make_shared<DataManager>(PersistentStore::open(storeFile, model));
}

// Requires lock_ to be held by the caller: contexts_ and contextsMade_ are changed here without
// locking, and each public maker locks before calling.
std::shared_ptr<TNManagedObjectContext> DataManager::makeContext(TNManagedObjectContext::ConcurrencyType type,
                                                                 std::optional<std::string> name,
                                                                 const std::source_location& location) {
    // weak_from_this is empty unless the manager is owned by a shared_ptr, as open() ensures;
    // otherwise saves from these contexts are relayed to no one.
    std::weak_ptr<DataManager> stack = weak_from_this();
    auto context = std::make_shared<TNManagedObjectContext>(
        type, store_, std::move(name), [stack](const TNManagedObjectContext& saver, const std::shared_ptr<const ContextDidSave>& notice) {
            if (auto manager = stack.lock()) manager->contextDidSave(saver, notice);
        });
    // Released contexts leave the registry here as well as at each save, so
    // contexts made and let go between saves cannot grow it.
    std::erase_if(contexts_, [](const RegistryEntry& entry) { return entry.context.expired(); });
    contexts_.push_back({context, lastPathComponent(location.file_name()), static_cast<int>(location.line())});
    ++contextsMade_;
    return context;
}

std::shared_ptr<TNManagedObjectContext> DataManager::mainContext() {
    std::lock_guard guard(lock_);
    // The check and the creation run under lock_, so concurrent first calls make a single main
    // context.
    if (!mainContext_) {
        mainContext_ = makeContext(TNManagedObjectContext::ConcurrencyType::mainQueue, "main",
                                   std::source_location::current());
    }
    return mainContext_;
}

std::shared_ptr<TNManagedObjectContext> DataManager::readOnly() {
    std::lock_guard guard(lock_);
    if (!readOnly_) {
        readOnly_ = makeContext(TNManagedObjectContext::ConcurrencyType::privateQueue, "read-only",
                                std::source_location::current());
    }
    return readOnly_;
}

std::shared_ptr<TNManagedObjectContext> DataManager::newPrivateContext(std::optional<std::string> name,
                                                                       std::source_location location) {
    std::lock_guard guard(lock_);
    return makeContext(TNManagedObjectContext::ConcurrencyType::privateQueue, std::move(name), location);
}

void DataManager::contextDidSave(const TNManagedObjectContext& saver,
                                 const std::shared_ptr<const ContextDidSave>& shared) {
    // The entities whose objects the save names, and those whose objects
    // may point at a deleted one (a merge applies their delete rules): a
    // context that never held any of them has nothing to merge, and is not
    // woken for it.
    std::vector<const EntityDescription*> entities;
    // Skips null entities and duplicates, keeping the list in first-seen order.
    const auto note = [&entities](const EntityDescription* entity) {
        if (entity != nullptr && std::find(entities.begin(), entities.end(), entity) == entities.end()) {
            entities.push_back(entity);
        }
    };
    for (const auto& object : shared->inserted) note(object.id.entity);
    for (const auto& object : shared->updated) note(object.id.entity);
    std::vector<const EntityDescription*> deletedEntities;
    // Each deleted entity is handled once. Deleting five objects of one entity notes that entity
    // and the sources of its incoming relationships a single time.
    for (const auto& id : shared->deleted) {
        if (id.entity == nullptr ||
            std::find(deletedEntities.begin(), deletedEntities.end(), id.entity) != deletedEntities.end()) {
            continue;
        }
        deletedEntities.push_back(id.entity);
        note(id.entity);
        for (const auto& incoming : store_->model().incoming(*id.entity)) note(incoming.source);
    }
    // The lock is taken only after the entity list is built, so reading the notice and the model
    // happens outside it.
    std::lock_guard guard(lock_);
    std::erase_if(contexts_, [](const RegistryEntry& entry) { return entry.context.expired(); });
    for (const auto& entry : contexts_) {
        auto target = entry.context.lock();
        // Skips the saver itself and any context released since the pruning just above.
        if (!target || target.get() == &saver) continue;
        if (!target->mayBeAffectedBy(entities)) continue;
        TNManagedObjectContext* raw = target.get();
        // The task holds the shared notice, so the notice stays valid until every queued merge has
        // run, however long after this call returns.
        target->perform([raw, shared] { raw->mergeChanges(*shared); });
    }
}

std::vector<DataManager::RegistryEntry> DataManager::registry() const {
    std::lock_guard guard(lock_);
    // Returns a copy taken under the lock, so callers can read it without holding lock_.
    return contexts_;
}

std::size_t DataManager::contextsMade() const {
    std::lock_guard guard(lock_);
    return contextsMade_;
}

bool DataManager::saveContextIfNeeded(TNManagedObjectContext& context, bool onQueue) {
    // A context without changes counts as success. Any std::exception from save becomes a logged
    // error and false, with the context's changes left in place.
    auto save = [&context]() -> bool {
        if (!context.hasChanges()) return true;
        try {
            context.save();
            return true;
        } catch (const std::exception& error) {
            TNLogger::shared().error(DefaultLogs::global, "Saving store context {} failed: {}",
                                     context.name().value_or("(unnamed)"), error.what());
            return false;
        }
    };
    // performAndWait runs at once when the caller is already on the
    // executor, so a caller that is wrong about `onQueue` cannot deadlock.
    (void)onQueue;
    return context.performAndWait(save);
}

}  // namespace tolvane
