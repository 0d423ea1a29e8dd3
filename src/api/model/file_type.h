#pragma once
// The four kinds of file the service accepts for upload. Upload limits carry
// one limit per kind, classification answers with a kind, and uploads are
// labelled with it. The raw texts are the service's own spelling.

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tolvane {

enum class FileType { image, raw, sidecar, video };

inline constexpr std::array<FileType, 4> allFileTypes{FileType::image, FileType::raw, FileType::sidecar,
                                                      FileType::video};

// "Image", "RAW", "Sidecar" or "Video".
std::string_view rawValue(FileType type);
// Exactly one of the four raw texts (case-sensitive), else none.
std::optional<FileType> fileTypeFromRawValue(std::string_view text);

// Decoding a JSON text that is none of the raw values.
class FileTypeUnknownValueError : public std::runtime_error {
public:
    explicit FileTypeUnknownValueError(const std::string& text)
        : std::runtime_error("Unknown file type: " + text) {}
};

// Reads a FileType from a JSON text. Throws FileTypeUnknownValueError for
// another text and nlohmann::json::type_error for a value that is no text.
FileType decodeFileType(const nlohmann::json& value);

}  // namespace tolvane
