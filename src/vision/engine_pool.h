#pragma once
// Engines that are not thread-safe (a network, a Tesseract instance), lent
// one per caller: a caller takes an idle one, or a new one when all are busy,
// and gives it back when done. As many exist as callers ever ran at once, or
// at most `maximum`: beyond it a caller waits for one to come back (for an
// engine that holds much memory and is used briefly, as the classifier's
// network: its weights and buffers once, not once per analysis under way).

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace tolvane::vision {

template <typename Engine>
class EnginePool {
public:
    using Factory = std::function<std::variant<std::string, std::unique_ptr<Engine>>()>;

    // Gives the engine back to its pool when it goes.
    class Lease {
    public:
        Lease(EnginePool* pool, std::unique_ptr<Engine> engine) : pool_(pool), engine_(std::move(engine)) {}
        Lease(Lease&&) = default;
        Lease& operator=(Lease&&) = delete;
        ~Lease() {
            if (engine_) pool_->giveBack(std::move(engine_));
        }
        Engine& operator*() const { return *engine_; }
        Engine* operator->() const { return engine_.get(); }

    private:
        EnginePool* pool_;
        std::unique_ptr<Engine> engine_;
    };

    explicit EnginePool(Factory factory, std::size_t maximum = std::numeric_limits<std::size_t>::max())
        : factory_(std::move(factory)), maximum_(maximum == 0 ? 1 : maximum) {}

    // An engine, or the error its making gave.
    std::variant<std::string, Lease> take() {
        {
            std::unique_lock lock(mutex_);
            returned_.wait(lock, [&] { return !idle_.empty() || made_ < maximum_; });
            if (!idle_.empty()) {
                auto engine = std::move(idle_.back());
                idle_.pop_back();
                return Lease(this, std::move(engine));
            }
            ++made_;  // this caller's, while it makes it
        }
        auto made = factory_();  // outside the lock: loading takes a while
        if (auto* error = std::get_if<std::string>(&made)) {
            {
                std::lock_guard lock(mutex_);
                --made_;
            }
            returned_.notify_one();
            return *error;
        }
        return Lease(this, std::move(std::get<std::unique_ptr<Engine>>(made)));
    }

    // Engines made and not failed: lent or idle.
    std::size_t engineCount() const {
        std::lock_guard lock(mutex_);
        return made_;
    }

private:
    void giveBack(std::unique_ptr<Engine> engine) {
        {
            std::lock_guard lock(mutex_);
            idle_.push_back(std::move(engine));
        }
        returned_.notify_one();
    }

    Factory factory_;
    const std::size_t maximum_;
    mutable std::mutex mutex_;
    std::condition_variable returned_;
    std::size_t made_ = 0;
    std::vector<std::unique_ptr<Engine>> idle_;
};

}  // namespace tolvane::vision
