#include "store/entities/upload_entity.h"

#include <unordered_map>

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
    auto rows = findOrCreateAll({file}, albumUri, context);
    return rows.empty() ? nullptr : rows.front();
}

std::vector<std::shared_ptr<UploadEntity>> UploadEntity::findOrCreateAll(const std::vector<std::filesystem::path>& files,
                                                                         const std::string& albumUri,
                                                                         TNManagedObjectContext& context) {
    return context.performAndWait([&]() -> std::vector<std::shared_ptr<UploadEntity>> {
        std::vector<std::string> keys;
        keys.reserve(files.size());
        for (const auto& file : files) keys.push_back(uniqueIdentifierFor(file, albumUri));
        std::unordered_map<std::string, std::shared_ptr<UploadEntity>> rows;
        try {
            FetchRequest request(entityDescription());
            request.whereTextIn(Attribute::uniqueIdentifier, keys);
            for (auto& row : context.fetch<UploadEntity>(request)) {
                auto key = row->uniqueIdentifier();
                rows.try_emplace(std::move(key), std::move(row));  // the first one
            }
        } catch (const std::exception& error) {
            TNLogger::shared().error(LogSystem::network, "failed to create UploadEntity");
            TNLogger::shared().error(LogSystem::network, "Store error: {}", error.what());
            return {};
        }
        std::shared_ptr<UploadAlbumEntity> gallery;
        std::vector<std::shared_ptr<UploadEntity>> found;
        found.reserve(files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            auto& row = rows[keys[i]];
            if (!row) {
                // The gallery first: a row is inserted only when it can be
                // complete, so a failure never leaves a keyless upload for
                // the next save.
                if (!gallery) gallery = URIEntity::fetchOrCreate<UploadAlbumEntity>(albumUri, true, context);
                if (!gallery) return {};
                row = context.insertNew<UploadEntity>();
                row->setSourceFileURL(files[i]);
                row->setUniqueIdentifier(keys[i]);
                row->setAlbum(gallery);
                row->setDateStarted(secondsSinceReferenceDate(currentClock().now()));
            }
            found.push_back(row);
        }
        return found;
    });
}

}  // namespace tolvane
