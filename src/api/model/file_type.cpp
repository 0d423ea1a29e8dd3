/*
 * Maps each FileType to the service's text and back, and decodes a JSON text into a FileType.
 */
#include "api/model/file_type.h"

#include <nlohmann/json.hpp>

namespace tolvane {

std::string_view rawValue(FileType type) {
    switch (type) {
        case FileType::image: return "Image";
        case FileType::raw: return "RAW";
        case FileType::sidecar: return "Sidecar";
        case FileType::video: return "Video";
    }
    // Reached only for a value outside the four enumerators.
    return "";
}

std::optional<FileType> fileTypeFromRawValue(std::string_view text) {
    for (FileType type : allFileTypes) {
        // Exact comparison, so "image" or "raw" match nothing.
        if (rawValue(type) == text) return type;
    }
    return std::nullopt;
}

FileType decodeFileType(const nlohmann::json& value) {
    // get_ref throws the library's type_error for a number, list or object.
    const auto& text = value.get_ref<const std::string&>();
    if (auto type = fileTypeFromRawValue(text)) return *type;
    throw FileTypeUnknownValueError(text);
}

}  // namespace tolvane
