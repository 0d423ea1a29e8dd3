#pragma once
// The object store stack: the one SQLite store of the application and the
// contexts that read and write it. It keeps a registry of every context it
// made; after any of them saves, every other live one merges the save
// (inserted, updated and deleted objects) on its own executor.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <variant>
#include <vector>

#include "store/stack/persistent_store.h"
#include "store/stack/tn_managed_object_context.h"

namespace tolvane {

class DataManager : public std::enable_shared_from_this<DataManager> {
public:
    // The process-wide stack over "Tolvane.sqlite" in the application
    // group's container, made on first use. When the store cannot be opened
    // the process stops in order: a fault naming the file and SQLite's error
    // goes to the log and to standard error, then it exits with status 1.
    static DataManager& shared();

    // Why the application's store could not be opened: what failed, in a
    // sentence, and the file (or the folder that should hold it).
    struct OpenFailure {
        // What the file at `location` is, as far as the open found out: the
        // advice given for each differs (a newer release's store is kept for
        // that release; a file that is no store is not held by a second copy).
        enum class Kind { notOpened, notAStore, newerRelease };
        std::string reason;
        std::filesystem::path location;
        Kind kind = Kind::notOpened;
    };
    // Opens the application's store and makes it the one shared() answers,
    // or says why it cannot: the window tells the user instead of stopping
    // with a line on standard error nobody sees. Call before shared().
    static std::optional<OpenFailure> openShared();
    // The application's store in `directory` (the group's container), or why
    // not; openShared's work, without making it the shared one.
    static std::variant<std::shared_ptr<DataManager>, OpenFailure> openApplicationStore(
        const std::filesystem::path& directory);

    // A stack over the given file (tests, tools, and shared() itself).
    // Throws StoreError naming the file and SQLite's message.
    static std::shared_ptr<DataManager> open(const std::filesystem::path& storeFile);
    static std::shared_ptr<DataManager> open(const std::filesystem::path& storeFile, const ObjectModel& model);

    // The main-queue context "main"; the same object on every call.
    std::shared_ptr<TNManagedObjectContext> mainContext();
    // The private context "read-only", for short reads; the same object on
    // every call.
    std::shared_ptr<TNManagedObjectContext> readOnly();
    // A new registered private context on every call. The caller's source
    // location is kept for diagnostics.
    std::shared_ptr<TNManagedObjectContext> newPrivateContext(
        std::optional<std::string> name = std::nullopt,
        std::source_location location = std::source_location::current());

    // Saves when the context has unsaved changes; true when there were none
    // or the save succeeded. `onQueue`: the caller already runs on the
    // context's executor. A failed save is logged at error level; the context
    // keeps its changes.
    static bool saveContextIfNeeded(TNManagedObjectContext& context, bool onQueue);

    const std::filesystem::path& storeURL() const { return store_->file(); }
    const ObjectModel& model() const { return store_->model(); }
    std::shared_ptr<PersistentStore> persistentStore() const { return store_; }

    // Diagnostics: the registry's entries (dead ones until the next save or
    // the next context made prunes them), in order of creation.
    struct RegistryEntry {
        std::weak_ptr<TNManagedObjectContext> context;
        std::string file;
        int line = 0;
    };
    std::vector<RegistryEntry> registry() const;
    // Diagnostics: how many contexts the stack has made so far.
    std::size_t contextsMade() const;

    explicit DataManager(std::shared_ptr<PersistentStore> store);

private:
    std::shared_ptr<TNManagedObjectContext> makeContext(TNManagedObjectContext::ConcurrencyType type,
                                                        std::optional<std::string> name,
                                                        const std::source_location& location);
    void contextDidSave(const TNManagedObjectContext& saver, const std::shared_ptr<const ContextDidSave>& notice);

    std::shared_ptr<PersistentStore> store_;
    mutable std::mutex lock_;
    std::shared_ptr<TNManagedObjectContext> mainContext_;
    std::shared_ptr<TNManagedObjectContext> readOnly_;
    std::vector<RegistryEntry> contexts_;
    std::size_t contextsMade_ = 0;
};

}  // namespace tolvane
