/*
 * Remembers, behind one mutex, whether a reflink clone worked for each pair of source device and
 * snapshot root. record overwrites an earlier answer for the same pair. clear forgets every pair,
 * so the next upload tries again.
 */
#include "core/files/reflink_answers.h"

namespace tolvane {

ReflinkAnswers& ReflinkAnswers::shared() {
    // Never destroyed: upload threads may still ask while the process exits.
    static auto* answers = new ReflinkAnswers();
    return *answers;
}

std::optional<bool> ReflinkAnswers::known(dev_t sourceDevice, const std::filesystem::path& snapshotRoot) const {
    std::lock_guard lock(mutex_);
    const auto found = answers_.find({sourceDevice, snapshotRoot});
    // No entry means no attempt has been recorded for this pair yet.
    if (found == answers_.end()) return std::nullopt;
    return found->second;
}

void ReflinkAnswers::record(dev_t sourceDevice, const std::filesystem::path& snapshotRoot, bool canShareBlocks) {
    std::lock_guard lock(mutex_);
    answers_[{sourceDevice, snapshotRoot}] = canShareBlocks;
}

void ReflinkAnswers::clear() {
    std::lock_guard lock(mutex_);
    answers_.clear();
}

}  // namespace tolvane
