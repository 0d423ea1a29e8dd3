#pragma once
// A gallery preset (album template) of the account, offered when a gallery
// is created. The entity is named "GalleryPreset".

#include <cstdint>
#include <memory>
#include <string>

#include "store/stack/managed_object.h"
#include "store/stack/tn_managed_object_context.h"

namespace tolvane {

class GalleryPresetEntity final : public ManagedObject {
public:
    struct Attribute {
        enum : std::size_t { uri, title, isDefault, rawPrivacyLevel };
    };
    static const EntityDescription& entityDescription();
    static constexpr const char* entityName = "GalleryPreset";

    // The preset with the uri, else a new unsaved one with only the uri set.
    // Throws StoreError when the store cannot be read. Runs on the context's
    // executor.
    static std::shared_ptr<GalleryPresetEntity> findOrCreate(const std::string& uri, TNManagedObjectContext& context);

    std::string uri() const { return text(Attribute::uri); }
    void setUri(const std::string& value) { setText(Attribute::uri, value); }
    std::string title() const { return text(Attribute::title); }
    void setTitle(const std::string& value) { setText(Attribute::title, value); }
    bool isDefault() const { return boolean(Attribute::isDefault); }
    void setIsDefault(bool value) { setBoolean(Attribute::isDefault, value); }
    std::int16_t rawPrivacyLevel() const { return int16(Attribute::rawPrivacyLevel); }
    void setRawPrivacyLevel(std::int16_t value) { setInt16(Attribute::rawPrivacyLevel, value); }
};

}  // namespace tolvane
