#pragma once
// What the service said about one file: whether an image with the same MD5
// and name already lives in the album, and which one (the upload managers
// need its URI to replace it), and every such image it listed (a file's own
// copy is told from the ones that were there before it went).

#include <optional>
#include <string>
#include <vector>

namespace tolvane {

struct DuplicateCheckOutcome {
    bool isDuplicate = false;
    std::optional<std::string> duplicateImageUri;
    // The URIs of every live match, in the service's order.
    std::vector<std::string> liveImageUris;

    friend bool operator==(const DuplicateCheckOutcome&, const DuplicateCheckOutcome&) = default;
};

}  // namespace tolvane
