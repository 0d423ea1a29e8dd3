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
#include <string_view>
#include <unordered_map>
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

    // Whether a post of `name` now would reach anyone: a poster that has to
    // build its notice, or hop threads to post it, asks first.
    bool hasObservers(std::string_view name) const;

private:
    struct Observer {
        ObserverId id;
        const void* object;
        Executor* executor;
        std::shared_ptr<Handler> handler;
    };
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };
    // Observers by the name they observe, each list in the order they were
    // added, and those of every name apart: a post looks at its name's list
    // only, not at every observer of the process (a window has hundreds,
    // and the upload queue posts several notices per file).
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::vector<Observer>, NameHash, std::equal_to<>> byName_;
    std::vector<Observer> ofEveryName_;
    std::unordered_map<ObserverId, std::string> nameOf_;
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
