#include "core/dependencies/dependencies.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/main_queue.h"

namespace tolvane {
namespace {

using Dependencies::Container;

struct Limits {
    virtual ~Limits() = default;
    virtual int id() const = 0;
};
struct NodeFetcher {
    virtual ~NodeFetcher() = default;
};
struct LimitsManager : Limits {
    explicit LimitsManager(int n) : n(n) {}
    int id() const override { return n; }
    int n;
};
struct NodeStore : NodeFetcher {};

// Lookups from operation threads while the main thread registers: the lock
// keeps the list and the remembered base-class answers consistent.
TEST(DependenciesConcurrency, ReadsFromManyThreadsWhileTheMainThreadRegisters) {
    mainQueue().adoptCurrentThread();
    Container container;
    container.registerDependency(std::make_shared<NodeStore>(), "apiNodeStore");
    container.registerDependency(std::make_shared<LimitsManager>(4));
    std::vector<std::thread> readers;
    std::atomic<int> found{0};
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                if (container.resolveDependency<Limits>()->id() == 4 && container.contains<NodeFetcher>()) ++found;
            }
        });
    }
    for (int i = 0; i < 50; ++i) container.registerDependency(std::make_shared<int>(i), "later");
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(found.load(), 800);
    EXPECT_EQ(container.count(), 52u);
}

}  // namespace
}  // namespace tolvane
