#pragma once
// A file together with the name to show for it.

#include <filesystem>
#include <optional>
#include <string>

namespace tolvane {

struct AssetFileLocation {
    std::filesystem::path fileURL;
    std::string fileName;

    // A missing name becomes the file's last path component.
    AssetFileLocation(std::filesystem::path fileURL, std::optional<std::string> fileName = std::nullopt)
        : fileURL(std::move(fileURL)),
          fileName(fileName ? std::move(*fileName) : this->fileURL.filename().string()) {}
};

}  // namespace tolvane
