#pragma once
// The object model: which entities exist, their properties in column order,
// and how to-one relationships behave when their target is deleted. Each
// entity is one table; each property one column named after it; a to-one
// relationship is an INTEGER column holding the target row's id. The to-many
// side of a relationship is not stored: it is the set of rows whose to-one
// points at the object, so setting either side is visible from the other.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/stack/stored_value.h"

namespace tolvane {

class ManagedObject;

enum class PropertyKind {
    text,     // optional text
    int16,    // 16-bit integer, 0 by default
    boolean,  // false by default
    real,     // double, 0 by default
    date,     // optional time, stored as seconds since 2001
    toOne,    // optional reference to a row of `target`
};

// What happens to an object when the target of its to-one relationship is
// deleted: it goes too (the target's to-many side cascades), or it stays and
// loses the reference (the target's to-many side nullifies).
enum class DeleteRule { nullify, cascade };

struct PropertyDescription {
    std::string name;
    PropertyKind kind = PropertyKind::text;
    bool indexed = false;         // an index in the database and in each context's unsaved objects
    std::string target;           // toOne: the target entity's name
    DeleteRule onTargetDeleted = DeleteRule::nullify;
};

class EntityDescription {
public:
    using Maker = std::function<std::shared_ptr<ManagedObject>()>;

    EntityDescription(std::string name, std::vector<PropertyDescription> properties, Maker maker);

    const std::string& name() const { return name_; }
    const std::vector<PropertyDescription>& properties() const { return properties_; }
    const PropertyDescription& property(std::size_t index) const { return properties_.at(index); }
    // The property's position, or -1.
    int propertyIndex(std::string_view name) const;
    // The value a new object starts with.
    StoredValue defaultValue(std::size_t index) const;
    std::shared_ptr<ManagedObject> make() const { return maker_(); }

    // Statement texts, built once.
    const std::string& selectSQL() const { return selectSQL_; }  // SELECT "id", <columns> FROM <table>
    const std::string& insertSQL() const { return insertSQL_; }
    const std::string& deleteSQL() const { return deleteSQL_; }

private:
    std::string name_;
    std::vector<PropertyDescription> properties_;
    Maker maker_;
    std::string selectSQL_, insertSQL_, deleteSQL_;
};

// A to-one property of some entity that points at a given entity.
struct IncomingRelationship {
    const EntityDescription* source;
    std::size_t property;
};

// One step of the schema's history: the SQL that brings a store of version
// `toVersion - 1` to `toVersion`.
struct MigrationStep {
    int toVersion;
    std::string sql;
};

class ObjectModel {
public:
    ObjectModel(std::vector<const EntityDescription*> entities, std::vector<MigrationStep> migrations);

    const std::vector<const EntityDescription*>& entities() const { return entities_; }
    const EntityDescription* entity(std::string_view name) const;
    const std::vector<IncomingRelationship>& incoming(const EntityDescription& target) const;
    const std::vector<MigrationStep>& migrations() const { return migrations_; }
    int version() const { return migrations_.empty() ? 0 : migrations_.back().toVersion; }

private:
    std::vector<const EntityDescription*> entities_;
    std::vector<MigrationStep> migrations_;
    std::vector<std::vector<IncomingRelationship>> incoming_;
};

}  // namespace tolvane
