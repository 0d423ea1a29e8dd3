#pragma once
// A folder only this user can own, for rendezvous points such as the
// single-instance socket. Under a shared temporary directory another local
// user may make the folder first: such a folder, a link in its place, or
// one others may write into is refused, never used or "repaired".

#include <filesystem>
#include <string>

namespace tolvane {

// Makes `dir` (mode 0700) when missing, then checks it with lstat: a real
// folder, owned by the effective user, not writable by group or others.
// Returns an empty text when it may be used, otherwise why not.
std::string preparePrivateFolder(const std::filesystem::path& dir);

// The same checks on a folder that must already exist.
std::string checkPrivateFolder(const std::filesystem::path& dir);

}  // namespace tolvane
