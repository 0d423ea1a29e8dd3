#pragma once
// A gallery's upload rows as the upload pane lays them out: five status
// sections (upload_section.h), each newest start first (rows that started at
// the same moment in the store's order), holding only each row's id and
// start time. Read in one go on a store context of its own, so the window's
// thread never reads or sorts every row of a large gallery: it swaps the
// finished listing in and reads a row's values only when its tile asks.
//
// A large gallery's first screen comes first: the rows a window shows on
// opening (the first few hundred in display order) are read with the
// sections' counts from the store's tally, a few lines, and handed over
// before the rest; that listing counts every row but holds only the first
// (count() against section()), and the whole listing replaces it.
//
// A listing is a plain value: read on one thread, then handed over and used
// on the main thread alone.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "presentation/upload_pane/upload_index_path.h"
#include "presentation/upload_pane/upload_section.h"
#include "store/stack/fetch_request.h"
#include "store/stack/object_id.h"

namespace tolvane {

class DataManager;
class TNManagedObjectContext;

struct GalleryUploadEntry {
    ObjectID id;
    double started = 0;  // the row's start, seconds since 2001-01-01 UTC
};

class GalleryUploadListing {
public:
    // The rows held in the section, in display order: all of them, or in a
    // listing of the first rows only the first.
    const std::deque<GalleryUploadEntry>& section(int index) const { return sections_.at(static_cast<std::size_t>(index)); }
    // How many rows the section has: those held and those not read yet.
    std::size_t count(int index) const {
        return section(index).size() + unread_.at(static_cast<std::size_t>(index));
    }
    // Whether every row is held (false for a listing of the first rows).
    bool isWhole() const;
    // The row's place, or none when the listing does not hold it. Found by
    // halving on the start it was sorted by, then among the rows that
    // started at that moment.
    std::optional<UploadIndexPath> find(const ObjectID& id) const;
    // Puts the row into `section` where a stable sort newest first puts it:
    // behind every row that started at the same moment or later. A row
    // already held is taken out of its place first. Returns its place. In a
    // listing of the first rows, a row older than every one held goes behind
    // them, ahead of the rows not read yet: the whole listing places it.
    UploadIndexPath place(const ObjectID& id, int section, double started);
    // Takes the row out, when held.
    void remove(const ObjectID& id);
    // How many rows are held in all.
    std::size_t size() const { return placed_.size(); }

    // Builds a listing from rows in the store's order (what a fetch gives).
    static GalleryUploadListing fromRows(const std::vector<std::pair<GalleryUploadEntry, int>>& rowsAndSections);
    // A listing of the first rows: `rowsAndSections` as fromRows takes them,
    // the first of each section, and `counts` every section's rows in all
    // (a count below the rows given counts those).
    static GalleryUploadListing fromFirstRows(const std::vector<std::pair<GalleryUploadEntry, int>>& rowsAndSections,
                                              const std::array<std::size_t, uploadSectionCount>& counts);

private:
    void erase(UploadIndexPath path);

    // Where each row was put: its section and the start it was sorted by.
    struct Placed {
        int section = 0;
        double started = 0;
    };
    // Double-ended: while uploads drain, a row leaves the uploading section
    // at one of its ends and joins the completed one at its front (newest
    // start first), a move shifting none of the other rows, or the few
    // nearer that end; a vector shifted every row behind the place, the
    // whole section of a large gallery for every file.
    std::array<std::deque<GalleryUploadEntry>, uploadSectionCount> sections_;
    std::unordered_map<ObjectID, Placed, ObjectIDHash> placed_;
    // Each section's rows behind those held, not read yet.
    std::array<std::size_t, uploadSectionCount> unread_{};
};

// The gallery's upload rows (those not deleted) on `context`'s executor.
// Throws StoreError when the store cannot be read. A gallery not saved yet
// has no stored rows: the listing is empty.
GalleryUploadListing readGalleryUploadListing(TNManagedObjectContext& context, const ObjectID& gallery);

// The gallery's first `rows` rows in display order, with every section's
// count, on `context`'s executor: one look at the store's tally and a sorted,
// limited read per section the rows reach, never a read of every row.
// Throws StoreError when the store cannot be read.
GalleryUploadListing readGalleryFirstRows(TNManagedObjectContext& context, const ObjectID& gallery, std::size_t rows);
// The read of the gallery's first `rows` rows of one status code, newest
// start first (rows that started together in the store's order), which the
// store answers from its index of the gallery's rows by status and start.
FetchRequest galleryFirstRowsRequest(const ObjectID& gallery, std::int64_t code, std::size_t rows);

// Reads the listing on a private context of its own and hands it to `done`
// on the main queue; nothing when the store could not be read (logged).
// With `firstRows`, a listing of that many first rows (readGalleryFirstRows)
// is handed over before the whole one, unless the store could not give it;
// when those are every row, that listing is the only one.
void loadGalleryUploadListing(const std::shared_ptr<DataManager>& dataManager, const ObjectID& gallery,
                              std::size_t firstRows, std::function<void(std::optional<GalleryUploadListing>)> done);

}  // namespace tolvane
