#pragma once
// Engines that are not thread-safe (a network, a Tesseract instance), lent
// one per caller: a caller takes an idle one, or a new one when all are busy,
// and gives it back when done. As many exist as callers ever ran at once.

#include <functional>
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

    explicit EnginePool(Factory factory) : factory_(std::move(factory)) {}

    // An engine, or the error its making gave.
    std::variant<std::string, Lease> take() {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                auto engine = std::move(idle_.back());
                idle_.pop_back();
                return Lease(this, std::move(engine));
            }
        }
        auto made = factory_();  // outside the lock: loading takes a while
        if (auto* error = std::get_if<std::string>(&made)) return *error;
        return Lease(this, std::move(std::get<std::unique_ptr<Engine>>(made)));
    }

private:
    void giveBack(std::unique_ptr<Engine> engine) {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(engine));
    }

    Factory factory_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Engine>> idle_;
};

}  // namespace tolvane::vision
