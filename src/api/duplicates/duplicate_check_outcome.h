#pragma once
// What the service said about one file: whether an image with the same MD5
// and name already lives in the album, and which one (the upload managers
// need its URI to replace it).

#include <optional>
#include <string>

namespace tolvane {

struct DuplicateCheckOutcome {
    bool isDuplicate = false;
    std::optional<std::string> duplicateImageUri;

    friend bool operator==(const DuplicateCheckOutcome&, const DuplicateCheckOutcome&) = default;
};

}  // namespace tolvane
