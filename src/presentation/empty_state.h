#pragma once
// What the empty panel of the upload pane says for each situation: the
// title (the gallery's name, else the fixed "Tolvane Uploader"), the
// subtitle (only for an empty gallery: its privacy word and " Gallery",
// plain English) and the message (through the localised table).

#include <optional>
#include <string>

#include "api/model/node_enums.h"

namespace tolvane {

struct EmptyState {
    enum class Kind { emptyUploadQueue, waitingForFiles, noSelection, error, disconnected, maxDepthExceeded };
    Kind kind = Kind::noSelection;
    std::string galleryName;                             // emptyUploadQueue
    NodePrivacyLevel privacy = NodePrivacyLevel::public_;  // emptyUploadQueue

    static EmptyState emptyUploadQueue(std::string name, NodePrivacyLevel privacy) {
        return EmptyState{Kind::emptyUploadQueue, std::move(name), privacy};
    }
    static EmptyState of(Kind kind) { return EmptyState{kind, {}, NodePrivacyLevel::public_}; }
};

struct EmptyStateTexts {
    std::string title;
    std::optional<std::string> subtitle;  // nothing: the line is hidden
    std::string messageKey;
    std::string message;  // the key's translation
};

EmptyStateTexts emptyStateTexts(const EmptyState& state);

}  // namespace tolvane
