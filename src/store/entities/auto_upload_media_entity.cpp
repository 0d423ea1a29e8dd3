#include "store/entities/auto_upload_media_entity.h"

#include <cmath>

#include "store/entities/supported_media_type.h"
#include "core/logging/log_system.h"
#include "store/stack/data_manager.h"

namespace tolvane {

std::shared_ptr<AutoUploadMediaEntity> AutoUploadMediaEntity::fetchOrCreate(const std::filesystem::path& file,
                                                                            FileType type,
                                                                            TNManagedObjectContext& context) {
    return context.performAndWait([&]() -> std::shared_ptr<AutoUploadMediaEntity> {
        const std::string key = file.string();
        try {
            FetchRequest request(entityDescription());
            request.whereText(Attribute::localIdentifier, key).limitedTo(1);
            auto rows = context.fetch<AutoUploadMediaEntity>(request);
            if (!rows.empty()) return rows.front();
        } catch (const std::exception& error) {
            TNLogger::shared().error(LogSystem::autoBackup, "failed to create AutoUploadMediaEntity");
            TNLogger::shared().error(LogSystem::autoBackup, "Store error: {}", error.what());
            return nullptr;
        }
        auto row = context.insertNew<AutoUploadMediaEntity>();
        row->setLocalIdentifier(key);
        row->setIsUploaded(false);
        row->setRawMediaType(rawValue(type == FileType::video ? SupportedMediaType::video : SupportedMediaType::photo));
        // The row is usable unsaved; a failed save is logged and retried
        // with the context's next save.
        DataManager::saveContextIfNeeded(context, true);
        return row;
    });
}

std::shared_ptr<AutoUploadMediaEntity> AutoUploadMediaEntity::fetchExisting(const std::filesystem::path& file,
                                                                            TNManagedObjectContext& context) {
    return context.performAndWait([&]() -> std::shared_ptr<AutoUploadMediaEntity> {
        try {
            FetchRequest request(entityDescription());
            request.whereText(Attribute::localIdentifier, file.string()).limitedTo(1);
            auto rows = context.fetch<AutoUploadMediaEntity>(request);
            return rows.empty() ? nullptr : rows.front();
        } catch (const std::exception& error) {
            TNLogger::shared().error(LogSystem::autoBackup, "Store error: {}", error.what());
            return nullptr;
        }
    });
}

void AutoUploadMediaEntity::deleteAll(const std::string& folderPath, TNManagedObjectContext& context) {
    // Everything inside the folder, and nothing of a sibling such as
    // "<folder> Archive" or of a folder elsewhere that ends the same way.
    std::string prefix = folderPath;
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    try {
        FetchRequest request(entityDescription());
        request.whereHasPrefix(Attribute::localIdentifier, prefix);
        auto rows = context.execute(request);
        for (const auto& row : rows) context.deleteObject(row);
        TNLogger::shared().info(LogSystem::autoBackup, "Deleted {} auto upload entities.", rows.size());
        context.save();
    } catch (const std::exception& error) {
        TNLogger::shared().error(LogSystem::autoBackup, "Failed to fetch or delete AutoUploadMediaEntity in folder {}",
                                 folderPath);
        TNLogger::shared().error(LogSystem::autoBackup, "Store error: {}", error.what());
    }
}

bool AutoUploadMediaEntity::isModified(std::optional<WallTime> fileModificationDate) const {
    const auto* stored = std::get_if<double>(&value(Attribute::modificationDate));
    if (stored == nullptr || !fileModificationDate) return false;
    // Both sides as stored (seconds since 2001 in a double), so a file exactly
    // one second newer compares as exactly one second.
    return secondsSinceReferenceDate(*fileModificationDate) - *stored > 1.0;
}

std::optional<AutoUploadMediaEntity::Version> AutoUploadMediaEntity::failedVersion() const {
    auto date = this->date(Attribute::failedModificationDate);
    if (!date) return std::nullopt;
    const double size = real(Attribute::failedSize);
    return Version{size > 0 ? static_cast<std::uint64_t>(size) : 0, *date};
}

void AutoUploadMediaEntity::setFailedVersion(std::optional<Version> version) {
    setDate(Attribute::failedModificationDate, version ? std::optional<WallTime>(version->modificationDate) : std::nullopt);
    setReal(Attribute::failedSize, version ? static_cast<double>(version->size) : 0.0);
}

bool AutoUploadMediaEntity::isFailedVersion(std::uint64_t size, std::optional<WallTime> modificationDate) const {
    const auto* stored = std::get_if<double>(&value(Attribute::failedModificationDate));
    if (stored == nullptr || !modificationDate) return false;
    if (static_cast<double>(size) != real(Attribute::failedSize)) return false;
    // Compared as stored (seconds since 2001 in a double), as isModified does.
    return std::abs(secondsSinceReferenceDate(*modificationDate) - *stored) < 1e-6;
}

AutoUploadMediaEntity::ImageOrigin AutoUploadMediaEntity::imageOrigin() const {
    switch (int16(Attribute::imageOrigin)) {
        case 1: return ImageOrigin::ownUpload;
        case 2: return ImageOrigin::anotherFile;
        case 3: return ImageOrigin::ownUploadOfAChangingFile;
        default: return ImageOrigin::unknown;  // an older row's, or a value this version does not know
    }
}

std::optional<std::string> AutoUploadMediaEntity::imageToReplace(TNManagedObjectContext& context) const {
    const auto uri = imageUri();
    if (!uri || uri->empty() || imageOrigin() == ImageOrigin::anotherFile) return std::nullopt;
    // Another record holding the image backs another file up with it (a
    // copy made before this one was edited, or the file this one copies):
    // a replace would take that file's backup away.
    try {
        FetchRequest request(entityDescription());
        request.whereText(Attribute::imageUri, *uri).limitedTo(2);
        for (const auto& row : context.fetch<AutoUploadMediaEntity>(request)) {
            if (row->localIdentifier() != localIdentifier()) return std::nullopt;
        }
    } catch (const std::exception& error) {
        // Unsure: a new image loses nothing, a wrong replace would.
        TNLogger::shared().error(LogSystem::autoBackup, "Store error: {}", error.what());
        return std::nullopt;
    }
    return uri;
}

}  // namespace tolvane
