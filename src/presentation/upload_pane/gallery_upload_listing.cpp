/*
 * Holds a gallery's upload rows per section, each section ordered by start time with the newest
 * first. `placed_` maps an id to its section and start time, so a lookup can binary-search instead
 * of scanning. Rows are read on a private store context: optionally a bounded read of the first
 * rows, sized from per-status tallies, followed by the whole listing unless the first read already
 * held every row. Each result goes to `done` on the main queue; `unread_` records how many tallied
 * rows a section does not hold yet.
 */
#include "presentation/upload_pane/gallery_upload_listing.h"

#include <algorithm>
#include <exception>

#include "core/logging/log_system.h"
#include "core/logging/tn_logger.h"
#include "platform/main_queue.h"
#include "store/entities/upload_entity.h"
#include "store/stack/data_manager.h"
#include "store/stack/fetch_request.h"
#include "store/stack/stored_value.h"
#include "store/stack/tn_managed_object_context.h"

namespace tolvane {

std::optional<UploadIndexPath> GalleryUploadListing::find(const ObjectID& id) const {
    const auto listed = placed_.find(id);
    if (listed == placed_.end()) return std::nullopt;
    // This relies on each section staying sorted newest first, which place and fromRows keep.
    const auto& [section, started] = listed->second;
    const auto& rows = sections_[static_cast<std::size_t>(section)];
    // This finds the first row that did not start later than this id's start; only the run of rows
    // with an equal start is then scanned. With starts [9,5,5,2] and a start of 5, the scan looks
    // at indexes 1 and 2.
    const auto first = std::partition_point(rows.begin(), rows.end(),
                                            [&](const GalleryUploadEntry& entry) { return entry.started > started; });
    for (auto it = first; it != rows.end() && it->started == started; ++it) {
        if (it->id == id) return UploadIndexPath{section, static_cast<int>(it - rows.begin())};
    }
    return std::nullopt;
}

void GalleryUploadListing::erase(UploadIndexPath path) {
    auto& rows = sections_[static_cast<std::size_t>(path.section)];
    // The id is read from the row before that row is erased; the path must point at an existing
    // row.
    placed_.erase(rows[static_cast<std::size_t>(path.item)].id);
    rows.erase(rows.begin() + path.item);
}

void GalleryUploadListing::remove(const ObjectID& id) {
    if (auto held = find(id)) erase(*held);
}

UploadIndexPath GalleryUploadListing::place(const ObjectID& id, int section, double started) {
    // An id that is already listed is removed first, so each id appears at most once.
    if (auto held = find(id)) erase(*held);
    auto& rows = sections_[static_cast<std::size_t>(section)];
    auto at = std::partition_point(rows.begin(), rows.end(),
                                   [&](const GalleryUploadEntry& entry) { return entry.started >= started; });
    at = rows.insert(at, GalleryUploadEntry{id, started});
    placed_[id] = Placed{section, started};
    return UploadIndexPath{section, static_cast<int>(at - rows.begin())};
}

GalleryUploadListing GalleryUploadListing::fromRows(const std::vector<std::pair<GalleryUploadEntry, int>>& rowsAndSections) {
    GalleryUploadListing listing;
    listing.placed_.reserve(rowsAndSections.size());
    // Sorted in contiguous memory, then handed to the sections.
    std::array<std::vector<GalleryUploadEntry>, uploadSectionCount> sorted;
    for (const auto& [entry, section] : rowsAndSections) {
        sorted[static_cast<std::size_t>(section)].push_back(entry);
        listing.placed_[entry.id] = Placed{section, entry.started};
    }
    for (std::size_t section = 0; section < sorted.size(); ++section) {
        auto& rows = sorted[section];
        // The stable sort keeps the input order among rows with equal starts.
        std::stable_sort(rows.begin(), rows.end(),
                         [](const GalleryUploadEntry& a, const GalleryUploadEntry& b) { return a.started > b.started; });
        listing.sections_[section].assign(rows.begin(), rows.end());
    }
    return listing;
}

GalleryUploadListing GalleryUploadListing::fromFirstRows(
    const std::vector<std::pair<GalleryUploadEntry, int>>& rowsAndSections,
    const std::array<std::size_t, uploadSectionCount>& counts) {
    auto listing = fromRows(rowsAndSections);
    for (std::size_t section = 0; section < counts.size(); ++section) {
        const std::size_t held = listing.sections_[section].size();
        // Rows tallied but not held, floored at zero: a count of 10 with 4 held leaves 6 unread,
        // and holding more than the tally leaves 0.
        listing.unread_[section] = counts[section] > held ? counts[section] - held : 0;
    }
    return listing;
}

bool GalleryUploadListing::isWhole() const {
    // True only when every section holds all of its tallied rows.
    return std::all_of(unread_.begin(), unread_.end(), [](std::size_t rows) { return rows == 0; });
}

// Rows of one gallery with a single stored status code, newest start first, at most `rows` of
// them.
FetchRequest galleryFirstRowsRequest(const ObjectID& gallery, std::int64_t code, std::size_t rows) {
    FetchRequest request(UploadEntity::entityDescription());
    request.whereRelated(UploadEntity::Attribute::album, gallery)
        .where(UploadEntity::Attribute::rawStatus, StoredValue(code))
        .sortedBy(UploadEntity::Attribute::dateStarted, false)
        .limitedTo(rows);
    return request;
}

GalleryUploadListing readGalleryFirstRows(TNManagedObjectContext& context, const ObjectID& gallery, std::size_t rows) {
    // An invalid or temporary gallery gives an empty listing, with nothing unread, so it counts as
    // whole.
    if (!gallery.isValid() || gallery.isTemporary()) return {};
    static const TNManagedObjectContext::TallyKey key{UploadEntity::statusTally, UploadEntity::Attribute::album,
                                                      UploadEntity::Attribute::rawStatus};
    // Each section's rows in all, and the status codes stored in it.
    std::array<std::size_t, uploadSectionCount> counts{};
    std::array<std::vector<std::int64_t>, uploadSectionCount> codes;
    for (const auto& [code, tallied] : context.tally(UploadEntity::entityDescription(), key, gallery.key)) {
        if (tallied <= 0) continue;
        // Several codes can map to one section; the section's count adds their tallies.
        const auto section = static_cast<std::size_t>(uploadSectionForCode(static_cast<std::int16_t>(code)));
        counts[section] += static_cast<std::size_t>(tallied);
        codes[section].push_back(code);
    }
    std::vector<std::pair<GalleryUploadEntry, int>> first;
    // The loop stops once `rows` rows are collected; later sections keep only their counts and
    // show up as unread.
    for (std::size_t section = 0; section < counts.size() && first.size() < rows; ++section) {
        // The budget is what earlier sections left: with 50 rows asked and 30 taken, the next
        // section may take 20.
        const std::size_t wanted = rows - first.size();
        // A section of several codes (uploading) takes the first rows of
        // each, each read in order by index, merged into the order fromRows
        // gives: newest start first, then the store's order.
        std::vector<GalleryUploadEntry> rowsOfSection;
        for (const std::int64_t code : codes[section]) {
            // Each code may return up to `wanted` rows, so the merged rows can exceed the budget
            // until they are trimmed below.
            for (const auto& row : context.fetch<UploadEntity>(galleryFirstRowsRequest(gallery, code, wanted))) {
                if (row && !row->isDeleted()) rowsOfSection.push_back({row->objectID(), row->dateStarted()});
            }
        }
        std::sort(rowsOfSection.begin(), rowsOfSection.end(), [](const GalleryUploadEntry& a, const GalleryUploadEntry& b) {
            // Equal starts are ordered by id key, so the merge does not depend on the order of the
            // codes.
            return a.started != b.started ? a.started > b.started : a.id.key < b.id.key;
        });
        if (rowsOfSection.size() > wanted) rowsOfSection.resize(wanted);
        for (const auto& entry : rowsOfSection) first.emplace_back(entry, static_cast<int>(section));
    }
    return GalleryUploadListing::fromFirstRows(first, counts);
}

GalleryUploadListing readGalleryUploadListing(TNManagedObjectContext& context, const ObjectID& gallery) {
    // Rows of a gallery not stored yet point at nothing another context
    // can read.
    if (!gallery.isValid() || gallery.isTemporary()) return {};
    FetchRequest request(UploadEntity::entityDescription());
    request.whereRelated(UploadEntity::Attribute::album, gallery);
    std::vector<std::pair<GalleryUploadEntry, int>> rows;
    for (const auto& row : context.fetch<UploadEntity>(request)) {
        if (!row || row->isDeleted()) continue;
        rows.emplace_back(GalleryUploadEntry{row->objectID(), row->dateStarted()},
                          static_cast<int>(uploadSectionForCode(row->rawStatus())));
    }
    return GalleryUploadListing::fromRows(rows);
}

void loadGalleryUploadListing(const std::shared_ptr<DataManager>& dataManager, const ObjectID& gallery,
                              std::size_t firstRows, std::function<void(std::optional<GalleryUploadListing>)> done) {
    auto context = dataManager->newPrivateContext("Upload pane rows");
    // The closure captures the context, keeping it alive while the block runs on that context.
    context->perform([context, gallery, firstRows, done = std::move(done)]() mutable {
        // A firstRows of 0 skips the bounded read and delivers only the whole listing.
        if (firstRows > 0) {
            try {
                auto first = readGalleryFirstRows(*context, gallery, firstRows);
                // A gallery no larger than its first rows is read whole.
                const bool whole = first.isWhole();
                // The first rows are posted before the whole listing is read, so `done` can run
                // twice, first with the partial listing and then with the whole one.
                mainQueue().async([done, first = std::move(first)]() mutable { done(std::move(first)); });
                // When the first read held every row, `done` runs only once.
                if (whole) return;
            } catch (const std::exception& error) {
                // The whole listing is read all the same.
                TNLogger::shared().error(LogSystem::ui, "The upload pane could not read the gallery's first uploads: {}",
                                         error.what());
            }
        }
        // If the whole read throws, the listing stays empty and `done` receives nothing.
        std::optional<GalleryUploadListing> listing;
        try {
            listing = readGalleryUploadListing(*context, gallery);
        } catch (const std::exception& error) {
            TNLogger::shared().error(LogSystem::ui, "The upload pane could not read the gallery's uploads: {}",
                                     error.what());
        }
        mainQueue().async([done = std::move(done), listing = std::move(listing)]() mutable { done(std::move(listing)); });
    });
}

}  // namespace tolvane
