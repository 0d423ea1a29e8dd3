/*
 * Maps each empty-panel situation to its texts: a message key looked up in the localised table,
 * plus a gallery title and privacy subtitle for an empty queue, else the fixed product title.
 */
#include "presentation/empty_state.h"

#include "core/string_helpers.h"

namespace tolvane {

namespace {
const char* privacyWord(NodePrivacyLevel privacy) {
    switch (privacy) {
        case NodePrivacyLevel::public_: return "Public";
        case NodePrivacyLevel::unlisted: return "Unlisted";
        case NodePrivacyLevel::private_: return "Private";
    }
    // Only an out-of-range value reaches here; it reads as Public.
    return "Public";
}

const char* messageKey(EmptyState::Kind kind) {
    switch (kind) {
        case EmptyState::Kind::emptyUploadQueue: return "empty_state_empty_queue";
        case EmptyState::Kind::waitingForFiles: return "empty_state_waiting_for_files";
        case EmptyState::Kind::noSelection: return "empty_state_no_selection";
        case EmptyState::Kind::error: return "empty_state_error";
        case EmptyState::Kind::disconnected: return "empty_state_disconnected";
        case EmptyState::Kind::maxDepthExceeded: return "folder_depth_exceeds_max_long_version";
    }
    // Out-of-range kinds fall back to the no-selection message.
    return "empty_state_no_selection";
}
}  // namespace

EmptyStateTexts emptyStateTexts(const EmptyState& state) {
    EmptyStateTexts texts;
    texts.messageKey = messageKey(state.kind);
    texts.message = localized(texts.messageKey);
    if (state.kind == EmptyState::Kind::emptyUploadQueue) {
        // E.g. gallery "Trip", unlisted: title "Trip", subtitle "Unlisted Gallery"; other kinds
        // leave the subtitle empty, which hides the line.
        texts.title = state.galleryName;
        texts.subtitle = std::string(privacyWord(state.privacy)) + " Gallery";
    } else {
        texts.title = "Tolvane Uploader";
    }
    return texts;
}

}  // namespace tolvane
