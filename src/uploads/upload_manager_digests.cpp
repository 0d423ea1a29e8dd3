// The upload manager's part in reading digests ahead: which files come next.

#include <algorithm>

#include "core/logging/log_system.h"
#include "uploads/upload_manager.h"

namespace tolvane {

// The next queued rows, in the order the pump starts them (most recently
// created first), as far ahead as the prefetcher looks. A guess only: a row
// started out of this order just reads its own file.
void UploadManager::prefetchNextDigests() {
    std::vector<std::shared_ptr<UploadEntity>> rows;
    try {
        rows = rowsWithStatus({0, 10, 12}, DigestPrefetcher::defaultDepth, true);
    } catch (const std::exception&) {
        return;  // the pump reported it
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a->dateStarted() > b->dateStarted(); });
    if (rows.size() > DigestPrefetcher::defaultDepth) rows.resize(DigestPrefetcher::defaultDepth);
    std::vector<std::pair<std::filesystem::path, FileType>> files;
    for (const auto& row : rows) {
        if (auto type = fileTypeOf(*row)) files.emplace_back(row->sourceFileURL(), *type);
    }
    digests_->prefetch(files);
}

}  // namespace tolvane
