#pragma once
// Upload work states with the counts the plain constructors leave at zero,
// for the tests of the words and lines made from them.

#include <cstdint>

#include "autoupload/auto_upload_manager.h"
#include "uploads/upload_work_state.h"

namespace tolvane::test {

// A folder's state with `files` given up (not sent).
inline AutoUploadWorkState withNotSent(AutoUploadWorkState state, std::int64_t files) {
    state.givenUp = files;
    return state;
}

// A folder's state whose waiting files were never sent (the service away).
inline AutoUploadWorkState forService(AutoUploadWorkState state) {
    state.forService = true;
    return state;
}

// The manual uploads' state with `duplicates` rows waiting under Duplicates.
inline UploadWorkState withDuplicates(UploadWorkState state, int duplicates) {
    state.duplicates = duplicates;
    return state;
}

}  // namespace tolvane::test
