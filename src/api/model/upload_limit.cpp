#include "api/model/upload_limit.h"

#include <algorithm>

namespace tolvane {

std::string asciiLowercased(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
    return lowered;
}

bool UploadLimit::acceptsExtension(std::string_view extension) const {
    const std::string wanted = asciiLowercased(extension);
    return std::any_of(acceptedFileExtensions().begin(), acceptedFileExtensions().end(),
                       [&](const std::string& accepted) { return asciiLowercased(accepted) == wanted; });
}

}  // namespace tolvane
