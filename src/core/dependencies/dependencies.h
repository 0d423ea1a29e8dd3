#pragma once
// The process-wide service container. Start-up builds every long-lived
// service once and registers it under a name; consumers hold an Injected<T>
// that looks the service up again on every read, so a consumer may be made
// before its service is registered, as long as it does not read it earlier.
//
// Lookup is by requested type and name: the first registered entry whose
// value is a T (its own class, or any public base class of it) and whose
// name matches wins. A request named "__default__" matches every name; any
// other name matches only itself. A missing service is a programmer error
// and stops the process with a message naming the type and the name.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tolvane::Dependencies {

struct Name {
    std::string rawValue;

    Name() : rawValue("__default__") {}
    Name(std::string value) : rawValue(std::move(value)) {}  // NOLINT: names are written as plain text
    Name(const char* value) : rawValue(value) {}              // NOLINT

    bool isDefault() const { return rawValue == "__default__"; }
    bool operator==(const Name& other) const = default;

    static Name defaultName() { return Name(); }
};

namespace detail {
// Type names for the stop message, demangled where the runtime can.
std::string typeName(const std::type_info& type);
std::string typeName(std::type_index type);
[[noreturn]] void stopForMissingService(const std::type_info& type, const Name& name);
void requireMainThreadForRegistration();
}  // namespace detail

class Container {
public:
    // The one container of the process; made on first use, never destroyed.
    static Container& shared();

    // Tests make containers of their own; the application uses shared().
    Container() = default;
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;
    // Services go one at a time, the last registered first, and outside the
    // lock: a service's destructor may still ask for one registered before it.
    ~Container() {
        for (;;) {
            Entry last;
            {
                std::lock_guard lock(mutex_);
                if (entries_.empty()) return;
                last = std::move(entries_.back());
                entries_.pop_back();
            }
        }
    }

    // Main thread only (anything else stops the process). With `replace`,
    // every earlier entry of that name goes first, whatever its type;
    // otherwise entries of one name accumulate and the first one wins.
    template <typename T>
    void registerDependency(std::shared_ptr<T> value, const Name& name = {}, bool replace = false) {
        detail::requireMainThreadForRegistration();
        Entry entry;
        entry.key = name;
        entry.exactType = std::type_index(typeid(T));
        entry.object = const_cast<void*>(static_cast<const void*>(value.get()));
        entry.owner = std::shared_ptr<const void>(value, value.get());
        if constexpr (std::is_class_v<T>) {
            // Throwing the pointer lets the runtime's own catch matching find
            // any public, unambiguous base class of T at lookup time.
            T* raw = value.get();
            entry.throwAsPointer = [raw] { throw raw; };
        }
        std::lock_guard lock(mutex_);
        if (replace) {
            std::erase_if(entries_, [&](const Entry& existing) { return existing.key == name; });
        }
        entries_.push_back(std::move(entry));
    }

    // The service as a T, or the process stops. Any thread.
    template <typename T>
    std::shared_ptr<T> resolveDependency(const Name& name = {}) const {
        std::lock_guard lock(mutex_);
        for (const Entry& entry : entries_) {
            if (!name.isDefault() && !(entry.key == name)) continue;
            if (void* object = entry.castTo<T>()) {
                return std::shared_ptr<T>(std::const_pointer_cast<void>(entry.owner), static_cast<T*>(object));
            }
        }
        detail::stopForMissingService(typeid(T), name);
    }

    // Whether resolveDependency would find something (diagnostics, tests).
    template <typename T>
    bool contains(const Name& name = {}) const {
        std::lock_guard lock(mutex_);
        for (const Entry& entry : entries_) {
            if (!name.isDefault() && !(entry.key == name)) continue;
            if (entry.castTo<T>()) return true;
        }
        return false;
    }

    // What was registered, in order: each entry's exact type and name
    // (start-up's order is a requirement; diagnostics and tests read it).
    struct Registration {
        std::string type;
        Name name;
    };
    std::vector<Registration> registrations() const {
        std::lock_guard lock(mutex_);
        std::vector<Registration> found;
        found.reserve(entries_.size());
        for (const Entry& entry : entries_) found.push_back({detail::typeName(entry.exactType), entry.key});
        return found;
    }

    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }

private:
    struct Entry {
        Name key;
        std::type_index exactType = std::type_index(typeid(void));
        void* object = nullptr;
        std::shared_ptr<const void> owner;
        std::function<void()> throwAsPointer;  // empty for values that are not classes
        // What each requested type resolved to (nullptr: not a match), so
        // the base-class search runs once per entry and type. Guarded by the
        // container's mutex.
        mutable std::unordered_map<std::type_index, void*> casts;

        template <typename T>
        void* castTo() const {
            const std::type_index wanted(typeid(T));
            if (wanted == exactType) return object;
            if constexpr (!std::is_class_v<T>) {
                return nullptr;  // a value of a non-class type matches only its own type
            } else {
                if (auto known = casts.find(wanted); known != casts.end()) return known->second;
                void* found = nullptr;
                if (throwAsPointer) {
                    try {
                        throwAsPointer();
                    } catch (T* base) {
                        found = const_cast<void*>(static_cast<const void*>(base));
                    } catch (...) {
                    }
                }
                casts.emplace(wanted, found);
                return found;
            }
        }
    };

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace tolvane::Dependencies

namespace tolvane {

// A consumer's handle on a service: the name it asks for and the container
// it asks. Reading it resolves again every time; nothing is cached, so a
// later registration (or a replacement) is seen at once.
template <typename T>
class Injected {
public:
    explicit Injected(Dependencies::Name name = {},
                      Dependencies::Container& container = Dependencies::Container::shared())
        : dependencyName_(std::move(name)), container_(&container) {}

    std::shared_ptr<T> wrappedValue() const { return container_->resolveDependency<T>(dependencyName_); }
    // The shared pointer keeps the service alive for the whole expression.
    std::shared_ptr<T> operator->() const { return wrappedValue(); }

    const Dependencies::Name& dependencyName() const { return dependencyName_; }
    Dependencies::Container& container() const { return *container_; }

private:
    Dependencies::Name dependencyName_;
    Dependencies::Container* container_;
};

}  // namespace tolvane
