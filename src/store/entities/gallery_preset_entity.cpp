/*
 * Returns the preset with the uri through a one-row fetch, else inserts a new row holding only the
 * uri; nothing here saves that row.
 */
#include "store/entities/gallery_preset_entity.h"

namespace tolvane {

std::shared_ptr<GalleryPresetEntity> GalleryPresetEntity::findOrCreate(const std::string& uri,
                                                                       TNManagedObjectContext& context) {
    FetchRequest request(entityDescription());
    request.whereText(Attribute::uri, uri).limitedTo(1);
    auto rows = context.fetch<GalleryPresetEntity>(request);
    if (!rows.empty()) return rows.front();
    auto row = context.insertNew<GalleryPresetEntity>();
    row->setUri(uri);
    return row;
}

}  // namespace tolvane
