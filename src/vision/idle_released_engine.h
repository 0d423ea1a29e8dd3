#pragma once
// An engine made on first use and let go again once nothing has used it for
// a while. The analysis engines hold far more than the rest of the program
// (a network and a text engine per worker that ran at once, pixel memory,
// the place table, and the module with their libraries); a program that
// stays in the tray all day should come back to its resting size once
// analysis goes idle, and pay for loading again only when the next photo
// comes.
//
// Each use holds the engine (`Use`); when the last use ends, a timer on the
// process clock is armed, and when it fires with no use in between the
// engine is dropped on `releaseOn` (destroying engines and unloading their
// module take a while: never on the clock's thread). A use that starts
// meanwhile keeps the engine, or makes a new one after a release.
//
// An engine that could not be made is not tried again in this run: every
// use gets its reason.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/clock.h"
#include "platform/executor.h"
#include "platform/timer.h"

namespace tolvane::vision {

template <typename Engine>
class IdleReleasedEngine {
public:
    // The engine, or nothing with the reason in its argument.
    using Factory = std::function<std::shared_ptr<Engine>(std::string* error)>;

    // Holds the engine for one use; ending the last use starts the idle time.
    class Use {
    public:
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        Use(Use&& other) noexcept : state_(std::move(other.state_)), engine_(std::move(other.engine_)) {}
        ~Use() {
            engine_.reset();  // before the count falls, so a release finds the last reference gone
            if (state_) state_->useEnded(state_);
        }
        Engine* operator->() const { return engine_.get(); }
        Engine& operator*() const { return *engine_; }

    private:
        friend class IdleReleasedEngine;
        Use(std::shared_ptr<typename IdleReleasedEngine::State> state, std::shared_ptr<Engine> engine)
            : state_(std::move(state)), engine_(std::move(engine)) {}
        std::shared_ptr<typename IdleReleasedEngine::State> state_;
        std::shared_ptr<Engine> engine_;
    };

    // `releaseOn` runs the releases (not owned; it outlives this object);
    // `clock` times them (not owned; the process clock when null);
    // `afterRelease`, when given, runs there once an engine has gone.
    IdleReleasedEngine(Factory factory, std::chrono::nanoseconds idleTime, Executor& releaseOn, Clock* clock = nullptr,
                       std::function<void()> afterRelease = {})
        : state_(std::make_shared<State>(std::move(factory), idleTime, releaseOn, clock, std::move(afterRelease))) {}

    ~IdleReleasedEngine() {
        // A release still queued finds the state without its engine.
        std::lock_guard lock(state_->mutex);
        state_->timer.reset();
        state_->closed = true;
    }

    IdleReleasedEngine(const IdleReleasedEngine&) = delete;
    IdleReleasedEngine& operator=(const IdleReleasedEngine&) = delete;

    // A use of the engine (made first when there is none), or nothing with
    // the reason it could not be made.
    std::optional<Use> use(std::string* error) {
        std::lock_guard lock(state_->mutex);
        if (!state_->engine && !state_->failure) {
            // Under the lock: callers that come meanwhile wait for this one
            // engine instead of each loading their own.
            std::string reason;
            state_->engine = state_->factory(&reason);
            ++state_->made;
            if (!state_->engine) state_->failure = reason.empty() ? std::string("The engine could not be made.") : reason;
        }
        if (!state_->engine) {
            if (error) *error = *state_->failure;
            return std::nullopt;
        }
        ++state_->inUse;
        ++state_->generation;  // a release armed before this use no longer applies
        state_->timer.reset();
        return Use(state_, state_->engine);
    }

    // How many engines were made so far (one more after each release that a
    // use followed), for tests and diagnostics.
    std::uint64_t madeCount() const {
        std::lock_guard lock(state_->mutex);
        return state_->made;
    }
    // Whether an engine is held now.
    bool holdsEngine() const {
        std::lock_guard lock(state_->mutex);
        return state_->engine != nullptr;
    }

private:
    struct State {
        State(Factory factory, std::chrono::nanoseconds idleTime, Executor& releaseOn, Clock* clock,
              std::function<void()> afterRelease)
            : factory(std::move(factory)),
              idleTime(idleTime),
              releaseOn(releaseOn),
              clock(clock),
              afterRelease(std::move(afterRelease)) {}

        void useEnded(const std::shared_ptr<State>& self) {
            std::lock_guard lock(mutex);
            if (--inUse > 0 || closed) return;
            const std::uint64_t armedAt = generation;
            std::weak_ptr<State> weak = self;
            timer = Timer::once(
                releaseOn, idleTime,
                [weak, armedAt] {
                    if (auto state = weak.lock()) state->releaseIfStillIdle(armedAt);
                },
                clock ? *clock : currentClock());
        }

        void releaseIfStillIdle(std::uint64_t armedAt) {
            std::shared_ptr<Engine> dropped;
            {
                std::lock_guard lock(mutex);
                if (inUse > 0 || generation != armedAt || closed) return;
                dropped = std::move(engine);
                timer.reset();
            }
            // The engine goes here, outside the lock: a use that comes
            // meanwhile makes a new one instead of waiting for this.
            if (!dropped) return;
            dropped.reset();
            if (afterRelease) afterRelease();
        }

        const Factory factory;
        const std::chrono::nanoseconds idleTime;
        Executor& releaseOn;
        Clock* const clock;
        const std::function<void()> afterRelease;

        mutable std::mutex mutex;
        std::shared_ptr<Engine> engine;
        std::optional<std::string> failure;
        std::uint64_t inUse = 0;
        std::uint64_t generation = 0;
        std::uint64_t made = 0;
        bool closed = false;
        std::unique_ptr<Timer> timer;
    };

    std::shared_ptr<State> state_;
};

}  // namespace tolvane::vision
