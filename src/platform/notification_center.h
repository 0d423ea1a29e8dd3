#pragma once
// Named notifications between subsystems: plain-string names, an optional
// sender object and a user-information map. An observer given no executor is
// called on the poster's thread before post() returns; one given an executor
// is called there.

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/executor.h"

namespace tolvane {

using UserInfo = std::map<std::string, std::any>;

struct Notification {
    std::string name;
    const void* object = nullptr;
    UserInfo userInfo;

    // The user-information value under `key` when it holds a T.
    template <typename T>
    const T* value(const std::string& key) const {
        auto it = userInfo.find(key);
        return it == userInfo.end() ? nullptr : std::any_cast<T>(&it->second);
    }
};

class NotificationCenter {
public:
    using ObserverId = std::uint64_t;
    using Handler = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    // An empty name observes every notification; a null object any sender.
    ObserverId addObserver(std::string name, const void* object, Executor* executor, Handler handler);
    ObserverId addObserver(std::string name, Handler handler) {
        return addObserver(std::move(name), nullptr, nullptr, std::move(handler));
    }
    // Posts that start after this returns never call the handler; a post
    // already under way on another thread may still call it once.
    void removeObserver(ObserverId id);

    void post(const Notification& notification);
    void post(std::string name, const void* object = nullptr, UserInfo userInfo = {});

private:
    struct Observer {
        ObserverId id;
        std::string name;
        const void* object;
        Executor* executor;
        std::shared_ptr<Handler> handler;
    };
    std::mutex mutex_;
    std::vector<Observer> observers_;
    ObserverId nextId_ = 1;
};

// Removes its observation when destroyed.
class ScopedObserver {
public:
    ScopedObserver() = default;
    ScopedObserver(NotificationCenter& center, NotificationCenter::ObserverId id) : center_(&center), id_(id) {}
    ScopedObserver(ScopedObserver&& other) noexcept { *this = std::move(other); }
    ScopedObserver& operator=(ScopedObserver&& other) noexcept;
    ~ScopedObserver() { reset(); }
    void reset();

private:
    NotificationCenter* center_ = nullptr;
    NotificationCenter::ObserverId id_ = 0;
};

}  // namespace tolvane
