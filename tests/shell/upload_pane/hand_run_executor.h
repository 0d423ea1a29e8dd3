#pragma once
// An executor whose tasks wait until the test runs them: the grid's fitting
// thread, run by hand.

#include <deque>

#include "platform/executor.h"

namespace tolvane::test {

class HandRunExecutor final : public Executor {
public:
    void async(Task task) override { tasks.push_back(std::move(task)); }
    bool isCurrent() const override { return running; }
    void runAll() {
        while (!tasks.empty()) {
            auto task = std::move(tasks.front());
            tasks.pop_front();
            running = true;
            task();
            running = false;
        }
    }
    std::deque<Task> tasks;
    bool running = false;
};

}  // namespace tolvane::test
