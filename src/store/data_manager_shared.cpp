// The application's own stack: the store file in the application group's
// container, over the application's object model.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include "core/identity/app_group.h"
#include "core/logging/log_system.h"
#include "store/application_store.h"
#include "store/entities/tolvane_model.h"
#include "store/stack/data_manager.h"
#include "store/stack/store_error.h"

namespace tolvane {

namespace {
constexpr const char* kStoreFileName = "Tolvane.sqlite";

// Logs the message as a fault, flushes the log and stderr so it is not lost, then ends the
// process; [[noreturn]] lets the catch blocks below end without a return.
[[noreturn]] void stopForStore(const std::string& message) {
    TNLogger::shared().fault(LogSystem::app, "{}", message);
    TNLogger::shared().flush();
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    // Nothing can run without the store; stop in order rather than crash
    // later on a missing context.
    std::exit(EXIT_FAILURE);
}

// Ends the process when the container cannot be found, its path is not a folder, or the store
// fails to open.
std::shared_ptr<DataManager> openApplicationStore() {
    std::filesystem::path directory;
    try {
        directory = appGroupContainerDirectory();
    } catch (const std::exception& error) {
        stopForStore(std::string("Cannot open the object store: no application group container: ") + error.what());
    }
    // The error_code overload keeps is_directory from throwing; an error reads as not a folder.
    std::error_code ignored;
    if (directory.empty() || !std::filesystem::is_directory(directory, ignored)) {
        stopForStore("Cannot open the object store: the application group container " + directory.string() +
                     " is not a folder");
    }
    const auto file = directory / kStoreFileName;
    TNLogger::shared().debug(LogSystem::app, "Loading data from file://{}", file.string());
    try {
        return DataManager::open(file, tolvaneModel());
    } catch (const StoreError& error) {
        stopForStore(std::string("Cannot open the object store ") + file.string() + ": " + error.what());
    }
}
}  // namespace

// The same path that openApplicationStore opens, but a missing container throws here rather than
// ending the process.
std::filesystem::path applicationStoreFile() { return appGroupContainerDirectory() / kStoreFileName; }

// Opens the given store file over the application's model.
std::shared_ptr<DataManager> DataManager::open(const std::filesystem::path& storeFile) {
    return open(storeFile, tolvaneModel());
}

DataManager& DataManager::shared() {
    static std::shared_ptr<DataManager> instance;
    static std::once_flag once;
    // call_once opens the store only on first use; concurrent first callers wait for it, and later
    // calls return the same instance.
    std::call_once(once, [] { instance = openApplicationStore(); });
    return *instance;
}

}  // namespace tolvane
