/*
 * Matches an extension against a limit's accepted extensions, ignoring ASCII letter case.
 */
#include "api/model/upload_limit.h"

#include <algorithm>

#include "core/string_helpers.h"

namespace tolvane {

bool UploadLimit::acceptsExtension(std::string_view extension) const {
    const std::string wanted = asciiLowercased(extension);
    // Each call lowercases every listed extension instead of using the set's own lookup, so a
    // listed "JPG" matches "jpg" and "Jpg".
    return std::any_of(acceptedFileExtensions().begin(), acceptedFileExtensions().end(),
                       [&](const std::string& accepted) { return asciiLowercased(accepted) == wanted; });
}

}  // namespace tolvane
