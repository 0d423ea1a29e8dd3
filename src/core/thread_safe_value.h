#pragma once
// TQThreadSafeValue: a box that many threads may read at once while writes
// run alone (a reader-writer lock). An in-place change holds the exclusive
// lock for the whole read-modify-write, so two threads changing the value at
// the same time never lose one of the changes.
//
// TQThreading::synchronized: a recursive lock per object address.

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <utility>

namespace tolvane {

template <typename T>
class TQThreadSafeValue {
public:
    explicit TQThreadSafeValue(T initial = T{}) : value_(std::move(initial)) {}
    TQThreadSafeValue(const TQThreadSafeValue&) = delete;
    TQThreadSafeValue& operator=(const TQThreadSafeValue&) = delete;

    // A copy of the stored value.
    T value() const {
        std::shared_lock lock(mutex_);
        return value_;
    }

    // Returns once the value is stored; later reads see it.
    void setValue(T newValue) {
        std::unique_lock lock(mutex_);
        value_ = std::move(newValue);
    }

    // Calls change(T&) on the stored value under the exclusive lock and
    // returns what it returns. A change that throws leaves what it changed so
    // far. The change must not touch this box (the lock is not recursive).
    template <typename Change>
    decltype(auto) modify(Change&& change) {
        std::unique_lock lock(mutex_);
        return std::forward<Change>(change)(value_);
    }

private:
    mutable std::shared_mutex mutex_;
    T value_;
};

class TQThreading {
public:
    // Runs body while holding the lock kept for `object`'s address. The lock
    // is recursive: body may enter it again for the same object. The lock's
    // record goes away when nobody holds or waits for it.
    template <typename Body>
    static void synchronized(const void* object, Body&& body) {
        Entry& entry = acquire(object);
        struct Release {
            const void* object;
            Entry& entry;
            ~Release() {
                entry.mutex.unlock();
                release(object);
            }
        };
        entry.mutex.lock();
        Release release{object, entry};
        std::forward<Body>(body)();
    }

private:
    struct Entry {
        std::recursive_mutex mutex;
        int users = 0;
    };
    struct Table {
        std::mutex mutex;
        std::map<const void*, std::unique_ptr<Entry>> entries;
    };
    static Table& table() {
        static Table instance;
        return instance;
    }
    static Entry& acquire(const void* object) {
        Table& t = table();
        std::lock_guard lock(t.mutex);
        auto& slot = t.entries[object];
        if (!slot) slot = std::make_unique<Entry>();
        ++slot->users;
        return *slot;
    }
    static void release(const void* object) {
        Table& t = table();
        std::lock_guard lock(t.mutex);
        auto found = t.entries.find(object);
        if (found != t.entries.end() && --found->second->users == 0) t.entries.erase(found);
    }
};

}  // namespace tolvane
