#pragma once
// What a file must be before it is loaded as the engines' module, read from
// the file alone so that none of its code (its constructors run at dlopen)
// runs first: a regular file that neither it nor its folder lets another
// user change (owned by this user or root, writable by no group or other),
// an ELF shared object carrying, in its section "tolvane_module_identity",
// the identity of this very build (engine_module_entry.cpp puts it there).

#include <filesystem>
#include <string>
#include <string_view>

namespace tolvane::vision {

inline constexpr const char* kEngineModuleIdentitySection = "tolvane_module_identity";

// The identity this build's module carries.
std::string_view engineModuleIdentity();

// Empty when `file` may be loaded; otherwise the reason, a plain sentence.
std::string checkEngineModuleFile(const std::filesystem::path& file);

}  // namespace tolvane::vision
