/*
 * Flattens an operation's dependency tree depth first, the root first, and asks whether anything
 * in that list is executing.
 */
#include "transport/operation/operation_dependencies.h"

#include <algorithm>

namespace tolvane {
namespace {

void visit(const std::shared_ptr<Operation>& operation, std::vector<std::shared_ptr<Operation>>& list) {
    list.push_back(operation);
    for (const auto& dependency : operation->dependencies()) visit(dependency, list);
}

}  // namespace

std::vector<std::shared_ptr<Operation>> allDependencies(const std::shared_ptr<Operation>& operation) {
    std::vector<std::shared_ptr<Operation>> list;
    if (operation) visit(operation, list);
    return list;
}

bool hasExecutingDependency(const std::shared_ptr<Operation>& operation) {
    auto list = allDependencies(operation);
    // A null operation gives an empty list, so the answer is false.
    return std::any_of(list.begin(), list.end(), [](const auto& each) { return each->isExecuting(); });
}

}  // namespace tolvane
