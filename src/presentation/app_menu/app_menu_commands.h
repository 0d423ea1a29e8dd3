#pragma once
// What the application menu's commands do to the application's services,
// and the facts its entries are enabled and titled from. Main thread, except
// where a function says otherwise.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "presentation/app_menu/application_menu.h"
#include "presentation/application_services.h"
#include "presentation/source_item.h"
#include "core/logging/log_export.h"

namespace tolvane {

// Reads the facts afresh: who is signed in, the selection's kind and name,
// the upload rows' counts and both upload roads' pauses. A store that
// cannot be read counts as holding nothing (its entries are disabled).
// Each costs the same however long the queue: the counts are the store's
// tally, the rest is in memory.
AppMenuFacts readAppMenuFacts(const ApplicationServices& services, const std::optional<SourceItem>& selection);
// Only what Pause/Resume is titled and enabled from: who is signed in and
// both roads' pauses and work (the tray asks it after every upload
// notification; the selection and the counts it would not use).
AppMenuFacts readAppMenuPauseFacts(const ApplicationServices& services);
// Only whether someone is signed in, from memory.
bool appMenuSignedIn(const ApplicationServices& services);

// Removes every upload row that ended (success 4, error 5, cancelled 6);
// queued, running and duplicate rows stay. Returns how many were handed to
// the upload manager. A failed read logs "failed to fetch upload entities!"
// and clears nothing.
std::size_t clearCompletedUploads(const ApplicationServices& services);

// Queues again the failed and cancelled rows of every gallery with uploads,
// and the watched folders' files given up.
void retryAllUploadAlbums(const ApplicationServices& services);

// Resumes when both upload roads are paused, else pauses, through the
// scheduler (which keeps the user's pause and re-evaluates both roads).
void pauseOrResumeUploads(const ApplicationServices& services);

// The 19 log categories the debug-log copy takes, in their order.
const std::vector<std::string>& debugLogCategories();

// The copy's text: one line per entry, in the order given, of its date in
// UTC ("2026-12-13 15:04:05 +0000"), a space and its message; lines joined
// by a line feed, with none at the end. No entries: the empty text.
std::string debugLogText(const std::vector<LogMessage>& entries);

// Reads the last 24 hours of this process's log (journal or log files) off
// the main thread and hands the text to `deliver` on the main queue.
// Returns at once.
void copyDebugLogsAsync(std::function<void(std::string text)> deliver);

// The about box's version line: "Version 1.2 • Direct" or "… • App Store"
// for a bundle identifier that names those distributions, else
// "Version 1.2 (345)" (the build in brackets when there is one).
std::string aboutVersionText(const std::string& bundleIdentifier, const std::string& shortVersion,
                             const std::string& build);

// The service's online help and its page on RAW storage; both https.
std::string onlineSupportAddress();
std::string storageProductAddress();

}  // namespace tolvane
