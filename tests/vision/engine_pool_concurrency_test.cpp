// An engine pool with a maximum lends no more engines than that: a caller
// beyond it waits for one to come back instead of making another (the
// classifier's network, whose weights and buffers would otherwise be held
// once per analysis under way).
#include "vision/engine_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace tolvane::vision {
namespace {

struct Engine {
    int serial = 0;
};

TEST(EnginePoolConcurrencyTest, ACallerBeyondTheMaximumWaitsForTheEngineInUse) {
    std::atomic<int> made{0};
    EnginePool<Engine> pool([&]() -> std::variant<std::string, std::unique_ptr<Engine>> {
        return std::make_unique<Engine>(Engine{++made});
    }, 1);
    auto first = std::make_optional(std::get<EnginePool<Engine>::Lease>(pool.take()));
    std::atomic<bool> secondTook{false};
    auto second = std::async(std::launch::async, [&] {
        auto lease = std::get<EnginePool<Engine>::Lease>(pool.take());
        secondTook = true;
        return (*lease).serial;
    });
    // While the first engine is lent the second caller cannot have one: it
    // has not returned, however long it is given (a pool without the
    // maximum made it a second engine at once).
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_FALSE(secondTook.load());
    first.reset();  // given back
    EXPECT_EQ(second.get(), 1);
    EXPECT_EQ(made.load(), 1);
    EXPECT_EQ(pool.engineCount(), 1u);
}

TEST(EnginePoolConcurrencyTest, AnEngineThatCouldNotBeMadeTakesNoPlace) {
    int attempts = 0;
    EnginePool<Engine> pool([&]() -> std::variant<std::string, std::unique_ptr<Engine>> {
        if (++attempts == 1) return std::string("not this time");
        return std::make_unique<Engine>(Engine{attempts});
    }, 1);
    EXPECT_EQ(std::get<std::string>(pool.take()), "not this time");
    // The failed one left its place: the next caller makes one, not waits.
    auto lease = pool.take();
    ASSERT_TRUE(std::holds_alternative<EnginePool<Engine>::Lease>(lease));
    EXPECT_EQ((*std::get<EnginePool<Engine>::Lease>(lease)).serial, 2);
}

TEST(EnginePoolConcurrencyTest, WithoutAMaximumEveryCallerAtOnceHasItsOwn) {
    int made = 0;
    EnginePool<Engine> pool([&]() -> std::variant<std::string, std::unique_ptr<Engine>> {
        return std::make_unique<Engine>(Engine{++made});
    });
    auto a = std::get<EnginePool<Engine>::Lease>(pool.take());
    auto b = std::get<EnginePool<Engine>::Lease>(pool.take());
    EXPECT_NE((*a).serial, (*b).serial);
    EXPECT_EQ(pool.engineCount(), 2u);
}

}  // namespace
}  // namespace tolvane::vision
