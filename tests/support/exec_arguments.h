#pragma once
// What exec needs, prepared before fork (after it, only async-signal-safe
// calls until exec): an environment and NUL-ended pointer arrays.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::test {

// This process's environment changed by `changes` (a none value removes the
// variable), without the variables `leftOut` says to leave out.
std::vector<std::string> environmentWith(const std::map<std::string, std::optional<std::string>>& changes,
                                         bool (*leftOut)(const std::string& name) = nullptr);

// Pointers to `texts`, ended by a null pointer; valid while `texts` is.
std::vector<char*> execPointers(std::vector<std::string>& texts);

}  // namespace tolvane::test
