#pragma once
// What assistive technology (AT-SPI through Qt) sees of the upload grid:
// a list whose children are, in reading order, the visible section
// headers (headings), their buttons ("Retry Failed Uploads", "Resolve…", which
// can be pressed) and the visible tiles (list items named by their file,
// described by their status, kind and error, busy while on their way).
// The grid paints its tiles
// and has no widget per tile, so the children are interfaces over index
// paths, read live from the grid: one whose tile scrolled away or was
// removed turns invalid.

#include "presentation/upload_pane/upload_data_source.h"

class QAccessibleInterface;

namespace tolvane::shell {

class UploadGridView;

// Makes Qt ask us for the grid's interface; once per process.
void installUploadGridAccessibility();
// Drops an interface Qt made for `grid` before it was whole (a plain
// scroll area's), so the next question gets the grid's.
void forgetForeignAccessible(UploadGridView* grid);

// Tells assistive technology that the tile at `path` went from `before` to
// its status now: its description (and its busy state) changed, so a
// screen reader says "Uploaded" or "Failed".
void announceTileStatus(UploadGridView* grid, UploadIndexPath path, const UploadStatus& before);

// The child that has the keyboard (a tile or a header button), if any.
QAccessibleInterface* focusedAccessibleItem(UploadGridView* grid);

}  // namespace tolvane::shell
