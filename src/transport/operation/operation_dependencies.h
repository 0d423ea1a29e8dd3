#pragma once
// Queries over an operation's tree of dependencies.

#include <memory>
#include <vector>

#include "transport/operation/operation.h"

namespace tolvane {

// The operation itself, then each dependency followed by its own
// dependencies, depth first, in the order of each `dependencies()` list. An
// operation reached along two paths is listed twice.
std::vector<std::shared_ptr<Operation>> allDependencies(const std::shared_ptr<Operation>& operation);

// True when the operation or anything in its dependency tree is executing.
bool hasExecutingDependency(const std::shared_ptr<Operation>& operation);

}  // namespace tolvane
