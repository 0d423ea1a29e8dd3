#pragma once
// Where the application's own object store lives ("Tolvane.sqlite" in the
// application group's container). Start-up takes the store's ownership
// lock (platform/ownership_lock.h) on it before anything opens the store.

#include <filesystem>

namespace tolvane {

// Throws when there is no application group container.
std::filesystem::path applicationStoreFile();

}  // namespace tolvane
