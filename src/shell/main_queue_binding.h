#pragma once
// Binds the main queue to Qt's event loop: tasks posted from any thread run
// on the GUI thread in the order posted.

namespace tolvane::shell {

void bindMainQueueToQt();

}  // namespace tolvane::shell
