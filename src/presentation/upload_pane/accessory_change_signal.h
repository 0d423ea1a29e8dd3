#pragma once
// Tells the widget showing a status-bar model that its texts changed. A
// subscription ends when its handle is destroyed, whichever of the model
// and the widget goes first, so a released widget is never called.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace tolvane {

class AccessoryChangeSignal {
    struct Handlers {
        std::map<std::uint64_t, std::function<void()>> byId;
        std::uint64_t nextId = 1;
    };

public:
    class Subscription {
    public:
        Subscription() = default;
        Subscription(std::weak_ptr<Handlers> handlers, std::uint64_t id) : handlers_(std::move(handlers)), id_(id) {}
        Subscription(Subscription&& other) noexcept { *this = std::move(other); }
        Subscription& operator=(Subscription&& other) noexcept {
            if (this != &other) {
                reset();
                handlers_ = std::move(other.handlers_);
                id_ = other.id_;
                other.id_ = 0;
            }
            return *this;
        }
        ~Subscription() { reset(); }
        void reset() {
            if (auto handlers = handlers_.lock()) handlers->byId.erase(id_);
            handlers_.reset();
            id_ = 0;
        }

    private:
        std::weak_ptr<Handlers> handlers_;
        std::uint64_t id_ = 0;
    };

    [[nodiscard]] Subscription subscribe(std::function<void()> handler) {
        const std::uint64_t id = handlers_->nextId++;
        handlers_->byId.emplace(id, std::move(handler));
        return Subscription(handlers_, id);
    }

    bool hasSubscribers() const { return !handlers_->byId.empty(); }

    // A handler may end its own or another subscription while it runs.
    void notify() const {
        auto snapshot = handlers_->byId;
        for (auto& [id, handler] : snapshot) {
            if (handlers_->byId.count(id)) handler();
        }
    }

private:
    std::shared_ptr<Handlers> handlers_ = std::make_shared<Handlers>();
};

}  // namespace tolvane
