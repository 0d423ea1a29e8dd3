/*
 * Builds the per-entity metadata and the model that joins entities. An EntityDescription writes
 * its SELECT, INSERT and DELETE texts once, at construction, from its property list, so each
 * statement's column order is the properties' order and a property's index is also its column
 * position after "id". ObjectModel, also at construction, scans every to-one property and files it
 * under the entity it points at, so incoming() can answer which properties refer to an entity
 * without a scan. An unknown target name throws std::logic_error at that point.
 */
#include "store/stack/entity_description.h"

#include <stdexcept>

#include "store/stack/sqlite_connection.h"

namespace tolvane {

EntityDescription::EntityDescription(std::string name, std::vector<PropertyDescription> properties, Maker maker)
    : name_(std::move(name)), properties_(std::move(properties)), maker_(std::move(maker)) {
    const std::string table = quoteIdentifier(name_);
    std::string columns;
    std::string placeholders;
    for (const auto& property : properties_) {
        if (!columns.empty()) {
            columns += ", ";
            placeholders += ", ";
        }
        columns += quoteIdentifier(property.name);
        placeholders += "?";
    }
    // With properties a and b, this gives SELECT "id" followed by the quoted a and b, then FROM
    // the quoted table; the INSERT lists the same columns with one ? each and omits "id".
    selectSQL_ = "SELECT \"id\"" + (columns.empty() ? std::string() : ", " + columns) + " FROM " + table;
    insertSQL_ = "INSERT INTO " + table + " (" + columns + ") VALUES (" + placeholders + ")";
    deleteSQL_ = "DELETE FROM " + table + " WHERE \"id\" = ?";
}

int EntityDescription::propertyIndex(std::string_view name) const {
    for (std::size_t i = 0; i < properties_.size(); ++i) {
        if (properties_[i].name == name) return static_cast<int>(i);
    }
    return -1;
}

StoredValue EntityDescription::defaultValue(std::size_t index) const {
    // .at throws std::out_of_range for an index past the properties. Numbers and booleans start as
    // integer 0, which is what their accessors read; the optional kinds start as NULL.
    switch (properties_.at(index).kind) {
        case PropertyKind::int16:
        case PropertyKind::boolean:
            return std::int64_t{0};
        case PropertyKind::real:
            return 0.0;
        case PropertyKind::text:
        case PropertyKind::date:
        case PropertyKind::toOne:
            return std::monostate{};
    }
    // Reached only for a PropertyKind value outside the listed ones.
    return std::monostate{};
}

ObjectModel::ObjectModel(std::vector<const EntityDescription*> entities, std::vector<MigrationStep> migrations)
    : entities_(std::move(entities)), migrations_(std::move(migrations)), incoming_(entities_.size()) {
    for (const auto* source : entities_) {
        for (std::size_t i = 0; i < source->properties().size(); ++i) {
            const auto& property = source->property(i);
            if (property.kind != PropertyKind::toOne) continue;
            bool found = false;
            // There is no break, so if two entities shared a name, both would record the
            // relationship.
            for (std::size_t t = 0; t < entities_.size(); ++t) {
                if (entities_[t]->name() == property.target) {
                    incoming_[t].push_back({source, i});
                    found = true;
                }
            }
            if (!found) throw std::logic_error("relationship to an unknown entity: " + property.target);
        }
    }
}

const EntityDescription* ObjectModel::entity(std::string_view name) const {
    for (const auto* entity : entities_) {
        if (entity->name() == name) return entity;
    }
    return nullptr;
}

// Matched by address, not by name, so target must be one of this model's own descriptions; any
// other description gets the shared empty list.
const std::vector<IncomingRelationship>& ObjectModel::incoming(const EntityDescription& target) const {
    for (std::size_t t = 0; t < entities_.size(); ++t) {
        if (entities_[t] == &target) return incoming_[t];
    }
    static const std::vector<IncomingRelationship> none;
    return none;
}

}  // namespace tolvane
