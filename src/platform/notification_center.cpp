#include "platform/notification_center.h"

#include <algorithm>

namespace tolvane {

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never destroyed: threads of process-wide executors keep running while
    // the process exits, and an owner they let go last removes its
    // observers then. A centre torn down by static destruction would be
    // used after it was freed.
    static auto* const center = new NotificationCenter;
    return *center;
}

NotificationCenter::ObserverId NotificationCenter::addObserver(std::string name, const void* object,
                                                               Executor* executor, Handler handler) {
    std::lock_guard lock(mutex_);
    const ObserverId id = nextId_++;
    observers_.push_back({id, std::move(name), object, executor, std::make_shared<Handler>(std::move(handler))});
    return id;
}

void NotificationCenter::removeObserver(ObserverId id) {
    std::lock_guard lock(mutex_);
    std::erase_if(observers_, [id](const Observer& o) { return o.id == id; });
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<Observer> matching;
    {
        std::lock_guard lock(mutex_);
        for (const auto& observer : observers_) {
            const bool nameMatches = observer.name.empty() || observer.name == notification.name;
            const bool objectMatches = observer.object == nullptr || observer.object == notification.object;
            if (nameMatches && objectMatches) matching.push_back(observer);
        }
    }
    for (const auto& observer : matching) {
        {
            // Skip observers removed by an earlier handler of this post.
            std::lock_guard lock(mutex_);
            const bool stillThere = std::any_of(observers_.begin(), observers_.end(),
                                                [&](const Observer& o) { return o.id == observer.id; });
            if (!stillThere) continue;
        }
        if (observer.executor) {
            observer.executor->async([handler = observer.handler, notification] { (*handler)(notification); });
        } else {
            (*observer.handler)(notification);
        }
    }
}

void NotificationCenter::post(std::string name, const void* object, UserInfo userInfo) {
    post(Notification{std::move(name), object, std::move(userInfo)});
}

ScopedObserver& ScopedObserver::operator=(ScopedObserver&& other) noexcept {
    if (this != &other) {
        reset();
        center_ = other.center_;
        id_ = other.id_;
        other.center_ = nullptr;
        other.id_ = 0;
    }
    return *this;
}

void ScopedObserver::reset() {
    if (center_) center_->removeObserver(id_);
    center_ = nullptr;
    id_ = 0;
}

}  // namespace tolvane
