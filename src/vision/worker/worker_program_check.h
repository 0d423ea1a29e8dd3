#pragma once
// What the picture worker's program must be before it is run, as the
// engines' module is before it is loaded (vision/engine_module_check.h): a
// regular file, not reached through a link, that neither it nor its folder
// lets another user change (owned by this user or root, writable by no
// group or other). The worker applies its system-call filter to itself: a
// program put in its place by someone else would never apply it, and would
// be handed the user's files.

#include <filesystem>
#include <string>

namespace tolvane::vision::worker {

// Empty when `program` may be run; otherwise the reason, a plain sentence.
std::string checkWorkerProgram(const std::filesystem::path& program);

}  // namespace tolvane::vision::worker
