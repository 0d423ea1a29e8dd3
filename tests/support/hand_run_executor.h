#pragma once
// An executor whose tasks wait until the test runs them, on the test's own
// thread: work a thread of its own would do, run by hand.

#include <cstddef>
#include <deque>

#include "platform/executor.h"

namespace tolvane::test {

class HandRunExecutor final : public Executor {
public:
    void async(Task task) override { tasks.push_back(std::move(task)); }
    bool isCurrent() const override { return running; }
    // Runs every task, those the tasks queue included; returns how many ran.
    std::size_t runAll() {
        std::size_t ran = 0;
        while (!tasks.empty()) {
            auto task = std::move(tasks.front());
            tasks.pop_front();
            running = true;
            task();
            running = false;
            ++ran;
        }
        return ran;
    }
    std::deque<Task> tasks;
    bool running = false;
};

}  // namespace tolvane::test
