#pragma once
// The base of every stored entity's class. An object belongs to one context
// and is read and changed only on that context's executor. It holds its
// values in column order and remembers which properties changed since its
// context last saved; a setter that writes the value already held changes
// nothing.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "store/stack/entity_description.h"
#include "store/stack/object_id.h"
#include "store/stack/stored_value.h"

namespace tolvane {

class TNManagedObjectContext;

class ManagedObject : public std::enable_shared_from_this<ManagedObject> {
public:
    virtual ~ManagedObject() = default;
    ManagedObject(const ManagedObject&) = delete;
    ManagedObject& operator=(const ManagedObject&) = delete;

    const EntityDescription& entity() const { return *entity_; }
    // Temporary until the object's context has saved it.
    ObjectID objectID() const { return id_; }
    // The owning context; empty once the context is gone or the object was
    // deleted and that deletion saved (or merged in from another context).
    std::shared_ptr<TNManagedObjectContext> managedObjectContext() const;

    bool isInserted() const { return state_ == State::inserted; }
    bool isDeleted() const { return state_ == State::deleted || state_ == State::gone; }
    // Changed since the last save (inserted objects count as changed).
    bool hasChanges() const;
    bool isChanged(std::size_t property) const { return changed_.at(property); }

    // Raw access by column position (the typed accessors of the entity
    // classes build on these).
    const StoredValue& value(std::size_t property) const { return values_.at(property); }
    void setValue(std::size_t property, StoredValue value);

protected:
    ManagedObject() = default;

    std::optional<std::string> optionalText(std::size_t property) const;
    std::string text(std::size_t property) const;  // absent reads as ""
    void setText(std::size_t property, std::optional<std::string> text);
    std::int16_t int16(std::size_t property) const;  // out of range or not a number reads as 0
    void setInt16(std::size_t property, std::int16_t value);
    bool boolean(std::size_t property) const;
    void setBoolean(std::size_t property, bool value);
    double real(std::size_t property) const;
    void setReal(std::size_t property, double value);
    std::optional<WallTime> date(std::size_t property) const;
    void setDate(std::size_t property, std::optional<WallTime> date);

    // To-one relationships. The target must live in the same context.
    std::shared_ptr<ManagedObject> relatedObject(std::size_t property) const;
    void setRelatedObject(std::size_t property, const ManagedObject* target);
    template <typename T>
    std::shared_ptr<T> related(std::size_t property) const {
        return std::dynamic_pointer_cast<T>(relatedObject(property));
    }
    // The to-many side: the objects of `source` whose to-one `property`
    // points at this object, as the context sees them now.
    std::vector<std::shared_ptr<ManagedObject>> relatedSources(const EntityDescription& source,
                                                               std::size_t property) const;
    template <typename T>
    std::vector<std::shared_ptr<T>> inverse(std::size_t property) const {
        std::vector<std::shared_ptr<T>> result;
        for (auto& object : relatedSources(T::entityDescription(), property)) {
            if (auto typed = std::dynamic_pointer_cast<T>(object)) result.push_back(std::move(typed));
        }
        return result;
    }

    // Called once when the object is inserted into a context.
    virtual void awakeFromInsert() {}

private:
    friend class TNManagedObjectContext;
    enum class State {
        saved,     // mirrors a stored row (perhaps with unsaved changes)
        inserted,  // new, not saved yet
        deleted,   // deletion not saved yet
        gone,      // deleted and saved, or a new object deleted before its save
    };

    const EntityDescription* entity_ = nullptr;
    ObjectID id_;
    std::weak_ptr<TNManagedObjectContext> context_;
    std::vector<StoredValue> values_;
    std::vector<bool> changed_;
    State state_ = State::saved;
    bool pending_ = false;        // kept alive by the context until its next save
    std::uint64_t sequence_ = 0;  // order of registration in the context
};

}  // namespace tolvane
