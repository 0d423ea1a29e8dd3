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
    Observer observer{id, object, executor, std::make_shared<Handler>(std::move(handler))};
    if (name.empty()) ofEveryName_.push_back(std::move(observer));
    else byName_[name].push_back(std::move(observer));
    nameOf_.emplace(id, std::move(name));
    return id;
}

void NotificationCenter::removeObserver(ObserverId id) {
    std::lock_guard lock(mutex_);
    auto named = nameOf_.find(id);
    if (named == nameOf_.end()) return;
    const auto matches = [id](const Observer& o) { return o.id == id; };
    if (named->second.empty()) {
        std::erase_if(ofEveryName_, matches);
    } else if (auto list = byName_.find(named->second); list != byName_.end()) {
        std::erase_if(list->second, matches);
        if (list->second.empty()) byName_.erase(list);
    }
    nameOf_.erase(named);
}

bool NotificationCenter::hasObservers(std::string_view name) const {
    std::lock_guard lock(mutex_);
    return !ofEveryName_.empty() || byName_.find(name) != byName_.end();
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<Observer> matching;
    {
        std::lock_guard lock(mutex_);
        const auto objectMatches = [&](const Observer& o) {
            return o.object == nullptr || o.object == notification.object;
        };
        static const std::vector<Observer> none;
        const auto named = byName_.find(notification.name);
        const auto& ofName = named == byName_.end() ? none : named->second;
        // Both lists are in the order the observers were added (ids grow):
        // merged by id, every observer is called in that order.
        auto a = ofName.begin();
        auto b = ofEveryName_.begin();
        while (a != ofName.end() || b != ofEveryName_.end()) {
            const bool takeA = b == ofEveryName_.end() || (a != ofName.end() && a->id < b->id);
            const Observer& next = takeA ? *a++ : *b++;
            if (objectMatches(next)) matching.push_back(next);
        }
    }
    for (const auto& observer : matching) {
        {
            // Skip observers removed by an earlier handler of this post.
            std::lock_guard lock(mutex_);
            if (!nameOf_.contains(observer.id)) continue;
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
