#include "store/entities/upload_entity.h"

#include "core/logging/log_system.h"
#include "store/entities/upload_album_entity.h"

namespace tolvane {

std::string UploadEntity::uniqueIdentifierFor(const std::filesystem::path& file, const std::string& albumUri) {
    return file.string() + albumUri;
}

std::optional<UploadEntity::DuplicateUploadStrategy> UploadEntity::duplicateStrategy() const {
    const auto raw = rawDuplicateStrategy();
    if (raw < 0 || raw > 2) return std::nullopt;
    return static_cast<DuplicateUploadStrategy>(raw);
}

std::shared_ptr<UploadAlbumEntity> UploadEntity::album() const { return related<UploadAlbumEntity>(Attribute::album); }

void UploadEntity::setAlbum(const std::shared_ptr<UploadAlbumEntity>& album) {
    setRelatedObject(Attribute::album, album.get());
}

std::shared_ptr<UploadEntity> UploadEntity::findOrCreate(const std::filesystem::path& file,
                                                         const std::string& albumUri,
                                                         TNManagedObjectContext& context) {
    return context.performAndWait([&]() -> std::shared_ptr<UploadEntity> {
        const auto key = uniqueIdentifierFor(file, albumUri);
        try {
            FetchRequest request(entityDescription());
            request.whereText(Attribute::uniqueIdentifier, key).limitedTo(1);
            auto rows = context.fetch<UploadEntity>(request);
            if (!rows.empty()) return rows.front();
        } catch (const std::exception& error) {
            TNLogger::shared().error(LogSystem::network, "failed to create UploadEntity");
            TNLogger::shared().error(LogSystem::network, "Store error: {}", error.what());
            return nullptr;
        }
        // The gallery first: a row is inserted only when it can be complete,
        // so a failure never leaves a keyless upload for the next save.
        auto gallery = URIEntity::fetchOrCreate<UploadAlbumEntity>(albumUri, true, context);
        if (!gallery) return nullptr;
        auto upload = context.insertNew<UploadEntity>();
        upload->setSourceFileURL(file);
        upload->setUniqueIdentifier(key);
        upload->setAlbum(gallery);
        upload->setDateStarted(secondsSinceReferenceDate(currentClock().now()));
        return upload;
    });
}

}  // namespace tolvane
