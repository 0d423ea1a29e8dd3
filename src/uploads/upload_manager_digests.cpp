// The upload manager's part in reading digests ahead: which files come next.

#include "core/logging/log_system.h"
#include "uploads/upload_manager.h"

namespace tolvane {

// The next queued rows, in the order the pump starts them (most recently
// created first), as far ahead as the prefetcher looks: those of the pump's
// read that it neither started nor turned away. A guess only: a row started
// out of this order just reads its own file.
void UploadManager::prefetchNextDigests(const std::vector<std::shared_ptr<UploadEntity>>& fetched) {
    std::vector<std::pair<std::filesystem::path, FileType>> files;
    for (const auto& row : fetched) {
        if (files.size() == DigestPrefetcher::defaultDepth) break;
        const auto code = row->rawStatus();
        if (code != 0 && code != 10 && code != 12) continue;  // started or failed by this pump
        if (auto type = fileTypeOf(*row)) files.emplace_back(row->sourceFileURL(), *type);
    }
    digests_->prefetch(files);
}

}  // namespace tolvane
