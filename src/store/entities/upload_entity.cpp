/*
 * Builds and reads UploadEntity rows. A row's key is the file path joined to the gallery uri. A
 * list of image URIs is stored as newline-separated text, and the raw duplicate-strategy code is
 * decoded with a range check. The batch lookup reads all keys in one fetch, then inserts the
 * missing rows, fetching or creating their gallery once before the first insert.
 */
#include "store/entities/upload_entity.h"

#include <algorithm>
#include <unordered_map>

#include "core/logging/log_system.h"
#include "store/entities/upload_album_entity.h"

namespace tolvane {

std::string UploadEntity::uniqueIdentifierFor(const std::filesystem::path& file, const std::string& albumUri) {
    // No separator goes between the two parts, so path "a" and uri "b" give the key "ab".
    return file.string() + albumUri;
}

std::optional<UploadEntity::DuplicateUploadStrategy> UploadEntity::duplicateStrategy() const {
    const auto raw = rawDuplicateStrategy();
    // Only codes 0 to 2 name a strategy; anything else, negative ones included, gives nothing.
    if (raw < 0 || raw > 2) return std::nullopt;
    return static_cast<DuplicateUploadStrategy>(raw);
}

// Stored one URI a line; an empty text is a check that found none.
std::optional<std::vector<std::string>> UploadEntity::imagesBesideChoice() const {
    // A stored empty text gives an empty list, not nothing, so "checked, found none" stays
    // distinct from "never checked".
    const auto stored = optionalText(Attribute::imagesBesideChoice);
    if (!stored) return std::nullopt;
    std::vector<std::string> images;
    std::size_t start = 0;
    while (start < stored->size()) {
        // find returns npos after the last line, and min clamps it to the size so the last segment
        // is still taken; "x\n\ny" yields {"x","y"}.
        const auto end = std::min(stored->find('\n', start), stored->size());
        if (end > start) images.push_back(stored->substr(start, end - start));
        start = end + 1;
    }
    return images;
}

void UploadEntity::setImagesBesideChoice(const std::optional<std::vector<std::string>>& images) {
    // Nothing clears the attribute; an empty list instead stores empty text, which reads back as
    // an empty list.
    if (!images) return setText(Attribute::imagesBesideChoice, std::nullopt);
    std::string stored;
    for (const auto& image : *images) {
        // A URI is one line; one that is not cannot be told apart once stored.
        if (image.empty() || image.find('\n') != std::string::npos) continue;
        // The separator goes only between entries, so there is no trailing newline.
        if (!stored.empty()) stored += '\n';
        stored += image;
    }
    setText(Attribute::imagesBesideChoice, std::move(stored));
}

std::shared_ptr<UploadAlbumEntity> UploadEntity::album() const { return related<UploadAlbumEntity>(Attribute::album); }

void UploadEntity::setAlbum(const std::shared_ptr<UploadAlbumEntity>& album) {
    setRelatedObject(Attribute::album, album.get());
}

std::shared_ptr<UploadEntity> UploadEntity::findOrCreate(const std::filesystem::path& file,
                                                         const std::string& albumUri,
                                                         TNManagedObjectContext& context) {
    // An empty batch result (failed read or no gallery) becomes nullptr.
    auto rows = findOrCreateAll({file}, albumUri, context);
    return rows.empty() ? nullptr : rows.front();
}

std::vector<std::shared_ptr<UploadEntity>> UploadEntity::findOrCreateAll(const std::vector<std::filesystem::path>& files,
                                                                         const std::string& albumUri,
                                                                         TNManagedObjectContext& context) {
    return context.performAndWait([&]() -> std::vector<std::shared_ptr<UploadEntity>> {
        std::vector<std::string> keys;
        keys.reserve(files.size());
        // keys[i] is the key of files[i]; the loop below relies on this pairing.
        for (const auto& file : files) keys.push_back(uniqueIdentifierFor(file, albumUri));
        std::unordered_map<std::string, std::shared_ptr<UploadEntity>> rows;
        try {
            FetchRequest request(entityDescription());
            request.whereTextIn(Attribute::uniqueIdentifier, keys);
            for (auto& row : context.fetch<UploadEntity>(request)) {
                auto key = row->uniqueIdentifier();
                // When several stored rows share a key, only the first fetched is kept.
                rows.try_emplace(std::move(key), std::move(row));  // the first one
            }
        } catch (const std::exception& error) {
            TNLogger::shared().error(LogSystem::network, "failed to create UploadEntity");
            TNLogger::shared().error(LogSystem::network, "Store error: {}", error.what());
            // The read is the first step, so a failure here returns before anything is inserted.
            return {};
        }
        // The gallery is fetched or created lazily, at most once, and only when some row is
        // missing.
        std::shared_ptr<UploadAlbumEntity> gallery;
        std::vector<std::shared_ptr<UploadEntity>> found;
        found.reserve(files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            // operator[] makes an empty slot for an unknown key, and the new row is written into
            // that slot. With files {f, f}, the second f therefore finds the row inserted for the
            // first.
            auto& row = rows[keys[i]];
            if (!row) {
                // The gallery first: a row is inserted only when it can be
                // complete, so a failure never leaves a keyless upload for
                // the next save.
                if (!gallery) gallery = URIEntity::fetchOrCreate<UploadAlbumEntity>(albumUri, true, context);
                // The gallery is fetched before the first insert and stays set afterwards, so this
                // return can happen only while nothing has been inserted yet.
                if (!gallery) return {};
                row = context.insertNew<UploadEntity>();
                row->setSourceFileURL(files[i]);
                row->setUniqueIdentifier(keys[i]);
                row->setAlbum(gallery);
                // The start time is the current clock in seconds since the reference date.
                row->setDateStarted(secondsSinceReferenceDate(currentClock().now()));
            }
            found.push_back(row);
        }
        return found;
    });
}

}  // namespace tolvane
