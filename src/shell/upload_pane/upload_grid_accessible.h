#pragma once
// What assistive technology (AT-SPI through Qt) sees of the upload grid:
// a list whose children are, in reading order, the visible section
// headers (headings), their buttons ("Retry Failures", "Resolve…", which
// can be pressed) and the visible tiles (list items named by their file,
// described by their state, kind and error). The grid paints its tiles
// and has no widget per tile, so the children are interfaces over index
// paths, read live from the grid: one whose tile scrolled away or was
// removed turns invalid.

class QAccessibleInterface;

namespace tolvane::shell {

class UploadGridView;

// Makes Qt ask us for the grid's interface; once per process.
void installUploadGridAccessibility();

// The child that has the keyboard (a tile or a header button), if any.
QAccessibleInterface* focusedAccessibleItem(UploadGridView* grid);

}  // namespace tolvane::shell
