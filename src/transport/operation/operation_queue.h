#pragma once
// Runs operations on threads of its own, at most `maxConcurrentOperationCount`
// at a time, each as soon as it is ready (its dependencies finished, or it was
// cancelled), in the order added among those that are ready. An operation
// occupies a slot from its start until it announces `finished`, so an
// asynchronous operation keeps its slot while its work runs elsewhere.
//
// Our replacement for the platform's operation queue. Destroying the queue
// starts nothing more; operations already started run to their end.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/executor.h"
#include "transport/operation/operation.h"

namespace tolvane {

class OperationQueue {
public:
    OperationQueue(std::string name, std::size_t maxConcurrentOperationCount);
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    // An operation that has already finished, or is already in this queue, is
    // not added.
    void addOperation(std::shared_ptr<Operation> operation);
    void addOperations(const std::vector<std::shared_ptr<Operation>>& operations);

    // The operations not yet finished (running, ready or waiting for their
    // dependencies), in the order they were added.
    std::vector<std::shared_ptr<Operation>> operations() const;
    std::size_t operationCount() const;
    // Operations started and not yet finished.
    std::size_t runningCount() const;

    void cancelAllOperations();
    // Blocks until every added operation has finished. Never call it from an
    // operation of this queue.
    void waitUntilAllOperationsAreFinished();

    const std::string& name() const { return name_; }
    std::size_t maxConcurrentOperationCount() const { return width_; }

private:
    struct Shared;

    std::string name_;
    std::size_t width_;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<ConcurrentExecutor> executor_;
};

}  // namespace tolvane
