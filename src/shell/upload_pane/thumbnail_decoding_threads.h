#pragma once
// How many threads decode the upload pane's thumbnails. Decoding takes at
// most half the cores this process may run on (at least one, at most
// four): with every core decoding, a scroll's frame waited for a core for
// the window's thread, for the threads Qt's raster engine hands parts of a
// paint to, and for the display server, even with the decoders' priority
// lowered, and its slowest frames doubled.

namespace tolvane::shell {

// `usableCores`: platform/usable_processors.h.
int thumbnailDecodingThreads(int usableCores);

// Lowers the calling thread's priority (its nice value on Linux) once, so
// thumbnail work yields to the window's drawing.
void lowerThisThreadsPriority();

}  // namespace tolvane::shell
