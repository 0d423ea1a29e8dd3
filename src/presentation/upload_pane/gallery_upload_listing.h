#pragma once
// A gallery's upload rows as the upload pane lays them out: five status
// sections (upload_section.h), each newest start first (rows that started at
// the same moment in the store's order), holding only each row's id and
// start time. Read in one go on a store context of its own, so the window's
// thread never reads or sorts every row of a large gallery: it swaps the
// finished listing in and reads a row's values only when its tile asks.
//
// A listing is a plain value: read on one thread, then handed over and used
// on the main thread alone.

#include <array>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "presentation/upload_pane/upload_index_path.h"
#include "presentation/upload_pane/upload_section.h"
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
    const std::deque<GalleryUploadEntry>& section(int index) const { return sections_.at(static_cast<std::size_t>(index)); }
    // The row's place, or none when the listing does not hold it. Found by
    // halving on the start it was sorted by, then among the rows that
    // started at that moment.
    std::optional<UploadIndexPath> find(const ObjectID& id) const;
    // Puts the row into `section` where a stable sort newest first puts it:
    // behind every row that started at the same moment or later. A row
    // already held is taken out of its place first. Returns its place.
    UploadIndexPath place(const ObjectID& id, int section, double started);
    // Takes the row out, when held.
    void remove(const ObjectID& id);
    // How many rows in all.
    std::size_t size() const { return placed_.size(); }

    // Builds a listing from rows in the store's order (what a fetch gives).
    static GalleryUploadListing fromRows(const std::vector<std::pair<GalleryUploadEntry, int>>& rowsAndSections);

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
};

// The gallery's upload rows (those not deleted) on `context`'s executor.
// Throws StoreError when the store cannot be read. A gallery not saved yet
// has no stored rows: the listing is empty.
GalleryUploadListing readGalleryUploadListing(TNManagedObjectContext& context, const ObjectID& gallery);

// Reads the listing on a private context of its own and hands it to `done`
// on the main queue; nothing when the store could not be read (logged).
void loadGalleryUploadListing(const std::shared_ptr<DataManager>& dataManager, const ObjectID& gallery,
                              std::function<void(std::optional<GalleryUploadListing>)> done);

}  // namespace tolvane
