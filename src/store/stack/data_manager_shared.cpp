// The application's own stack: the store file in the application group's
// container, over the application's object model.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <variant>

#include <sqlite3.h>

#include "core/identity/app_group.h"
#include "core/logging/log_system.h"
#include "store/application_store.h"
#include "store/entities/tolvane_model.h"
#include "store/stack/data_manager.h"
#include "store/stack/store_error.h"

namespace tolvane {

namespace {
// The store file's name inside the container directory; openApplicationStore and
// applicationStoreFile both join it to the directory, so both name the same file.
constexpr const char* kStoreFileName = "Tolvane.sqlite";

// Reports the message to the logger and to stderr, flushing each before std::exit ends the
// process; it never returns, so callers can use it where a value would otherwise be needed.
[[noreturn]] void stopForStore(const std::string& message) {
    TNLogger::shared().fault(LogSystem::app, "{}", message);
    TNLogger::shared().flush();
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    // Nothing can run without the store; stop in order rather than crash
    // later on a missing context.
    std::exit(EXIT_FAILURE);
}

// Turns a throwing container lookup into a reported problem: on any std::exception the message
// lands in problem and the returned path is empty, so callers must test problem, not the path.
std::filesystem::path containerDirectory(std::string& problem) {
    try {
        return appGroupContainerDirectory();
    } catch (const std::exception& error) {
        problem = std::string("The application's data folder cannot be made: ") + error.what();
        return {};
    }
}

// sharedMutex guards the instance that sharedInstance holds; both openShared and shared take it
// before reading or setting that instance, so the two cannot open the store at the same time.
std::mutex sharedMutex;
std::shared_ptr<DataManager>& sharedInstance() {
    static std::shared_ptr<DataManager> instance;
    return instance;
}
}  // namespace

std::variant<std::shared_ptr<DataManager>, DataManager::OpenFailure> DataManager::openApplicationStore(
    const std::filesystem::path& directory) {
    std::error_code ignored;
    // An empty path, a missing one or a non-directory all fail here; is_directory's error code is
    // dropped, because a failed check counts as not a folder.
    if (directory.empty() || !std::filesystem::is_directory(directory, ignored)) {
        return OpenFailure{"The application's data folder is not a folder.", directory};
    }
    const auto file = directory / kStoreFileName;
    TNLogger::shared().debug(LogSystem::app, "Loading data from file://{}", file.string());
    try {
        return DataManager::open(file, tolvaneModel());
    } catch (const NewerStoreError& error) {
        return OpenFailure{std::string("The uploads' database does not open: ") + error.what(), file,
                           OpenFailure::Kind::newerRelease};
    } catch (const StoreError& error) {
        // SQLite's primary code in the extended one's low byte.
        const bool notAStore = (error.sqliteCode() & 0xff) == SQLITE_NOTADB;
        // Only SQLITE_NOTADB in the low byte gives notAStore; any other SQLite failure is
        // notOpened.
        return OpenFailure{std::string("The uploads' database does not open: ") + error.what(), file,
                           notAStore ? OpenFailure::Kind::notAStore : OpenFailure::Kind::notOpened};
    }
}

// Unlike containerDirectory, this lets exceptions from the container lookup reach the caller.
std::filesystem::path applicationStoreFile() { return appGroupContainerDirectory() / kStoreFileName; }

std::shared_ptr<DataManager> DataManager::open(const std::filesystem::path& storeFile) {
    return open(storeFile, tolvaneModel());
}

std::optional<DataManager::OpenFailure> DataManager::openShared() {
    std::lock_guard lock(sharedMutex);
    // Already open: a later call does nothing and reports success.
    if (sharedInstance()) return std::nullopt;
    std::string problem;
    const auto directory = containerDirectory(problem);
    // The failure carries the empty path that containerDirectory returned, and unlike a failed
    // open below it is not logged here.
    if (!problem.empty()) return OpenFailure{problem, directory};
    auto opened = openApplicationStore(directory);
    if (auto* failure = std::get_if<OpenFailure>(&opened)) {
        TNLogger::shared().fault(LogSystem::app, "Cannot open the object store at {}: {}", failure->location.string(),
                                 failure->reason);
        return *failure;
    }
    // opened holds the manager here, because the failure alternative has already returned above.
    sharedInstance() = std::get<std::shared_ptr<DataManager>>(std::move(opened));
    return std::nullopt;
}

DataManager& DataManager::shared() {
    std::lock_guard lock(sharedMutex);
    auto& instance = sharedInstance();
    // Opens lazily on first use, with the same steps as openShared, but any failure ends the
    // process through stopForStore instead of being returned, so callers always get a reference.
    if (!instance) {
        std::string problem;
        const auto directory = containerDirectory(problem);
        if (!problem.empty()) stopForStore("Cannot open the object store: " + problem);
        auto opened = openApplicationStore(directory);
        if (auto* failure = std::get_if<OpenFailure>(&opened)) {
            stopForStore("Cannot open the object store " + failure->location.string() + ": " + failure->reason);
        }
        instance = std::get<std::shared_ptr<DataManager>>(std::move(opened));
    }
    // The reference stays valid after the lock is released, because the static shared_ptr keeps
    // holding the manager.
    return *instance;
}

}  // namespace tolvane
