/*
 * Holds one row's values in values_, indexed by property position, and exposes them through typed
 * getters and setters that convert to and from StoredValue. Every write goes through setValue,
 * which checks the owning context's queue and then reports the property and its old value through
 * markChanged. Relationships are stored as the target row's integer key and are resolved back
 * through the context. The context is held weakly, and it is ignored once the object's state is
 * gone.
 */
#include "store/stack/managed_object.h"

#include <limits>
#include <stdexcept>

#include "store/stack/persistent_store.h"
#include "store/stack/tn_managed_object_context.h"

namespace tolvane {

std::shared_ptr<TNManagedObjectContext> ManagedObject::managedObjectContext() const {
    // A gone object reports no context, even if the context still exists.
    if (state_ == State::gone) return nullptr;
    return context_.lock();
}

bool ManagedObject::hasChanges() const { return pending_; }

void ManagedObject::setValue(std::size_t property, StoredValue value) {
    auto& slot = values_.at(property);
    // An unchanged value returns before any queue check or change record, so writing the same
    // value again leaves hasChanges as it was.
    if (slot == value) return;
    // An object whose state is gone, or whose context no longer exists, changes its value with
    // nothing recorded.
    const auto context = state_ != State::gone ? context_.lock() : nullptr;
    // Refused (StoreError) before the value changes, so a refused change
    // leaves the object as it was.
    if (context) context->requireQueue("changing a stored object");
    StoredValue old = std::move(slot);
    slot = std::move(value);
    // The old value is handed over so that the context knows what the property held before.
    if (context) context->markChanged(*this, property, old);
}

std::optional<std::string> ManagedObject::optionalText(std::size_t property) const {
    if (const auto* text = std::get_if<std::string>(&values_.at(property))) return *text;
    return std::nullopt;
}

std::string ManagedObject::text(std::size_t property) const { return optionalText(property).value_or(std::string()); }

void ManagedObject::setText(std::size_t property, std::optional<std::string> text) {
    setValue(property, text ? StoredValue(std::move(*text)) : StoredValue{});
}

std::int16_t ManagedObject::int16(std::size_t property) const {
    const auto* value = std::get_if<std::int64_t>(&values_.at(property));
    // Any value that is not an integer, or does not fit in 16 bits, reads as 0; a stored 40000
    // gives 0.
    if (value == nullptr || *value < std::numeric_limits<std::int16_t>::min() ||
        *value > std::numeric_limits<std::int16_t>::max()) {
        return 0;
    }
    return static_cast<std::int16_t>(*value);
}

void ManagedObject::setInt16(std::size_t property, std::int16_t value) {
    setValue(property, StoredValue(std::int64_t{value}));
}

bool ManagedObject::boolean(std::size_t property) const {
    const auto* value = std::get_if<std::int64_t>(&values_.at(property));
    // Any nonzero integer is true; NULL and non-integers are false.
    return value != nullptr && *value != 0;
}

void ManagedObject::setBoolean(std::size_t property, bool value) {
    setValue(property, StoredValue(std::int64_t{value ? 1 : 0}));
}

double ManagedObject::real(std::size_t property) const {
    // Only the real alternative is read, so an integer stored here reads as 0.0.
    if (const auto* value = std::get_if<double>(&values_.at(property))) return *value;
    return 0.0;
}

void ManagedObject::setReal(std::size_t property, double value) { setValue(property, StoredValue(value)); }

std::optional<WallTime> ManagedObject::date(std::size_t property) const {
    // Dates are stored as real seconds since the reference date; any other value means no date.
    if (const auto* value = std::get_if<double>(&values_.at(property))) return wallTimeFromReferenceSeconds(*value);
    return std::nullopt;
}

void ManagedObject::setDate(std::size_t property, std::optional<WallTime> date) {
    setValue(property, date ? StoredValue(secondsSinceReferenceDate(*date)) : StoredValue{});
}

std::shared_ptr<ManagedObject> ManagedObject::relatedObject(std::size_t property) const {
    const auto* key = std::get_if<std::int64_t>(&values_.at(property));
    if (key == nullptr) return nullptr;
    auto context = context_.lock();
    if (!context) return nullptr;
    // The target entity is found in the store's model by the relationship's target name, and
    // together with the key it forms the ObjectID that existingObject resolves.
    const auto* target = context->store_->model().entity(entity_->property(property).target);
    if (target == nullptr) return nullptr;
    return context->existingObject(ObjectID{target, *key});
}

void ManagedObject::setRelatedObject(std::size_t property, const ManagedObject* target) {
    // The kind is checked before the null case, so clearing a property that is not a relationship
    // also throws.
    if (entity_->property(property).kind != PropertyKind::toOne) {
        throw std::logic_error(entity_->property(property).name + " is not a relationship");
    }
    if (target == nullptr) {
        setValue(property, StoredValue{});
        return;
    }
    if (target->entity_->name() != entity_->property(property).target) {
        throw std::logic_error("relationship " + entity_->property(property).name + " cannot point at a " +
                               target->entity_->name());
    }
    // Both weak references are locked and compared, so the target must share this object's
    // context.
    if (target->context_.lock() != context_.lock()) {
        throw std::logic_error("a relationship cannot join objects of two contexts");
    }
    // Only the target's key is stored; the to-many side needs no write, because relatedSources
    // finds it by fetching.
    setValue(property, StoredValue(target->id_.key));
}

std::vector<std::shared_ptr<ManagedObject>> ManagedObject::relatedSources(const EntityDescription& source,
                                                                          std::size_t property) const {
    auto context = context_.lock();
    if (!context || state_ == State::gone) return {};
    FetchRequest request(source);
    // The inverse side is a fetch, through the context's execute, of the source rows whose
    // property holds this object's key.
    request.whereRelated(property, id_);
    return context->execute(request);
}

}  // namespace tolvane
