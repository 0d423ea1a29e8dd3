#pragma once
// Names of the folders and galleries that automatic uploads create for a
// watched folder: the folder's own name, and for the numbered siblings that
// take over when a node is full, the name followed by "-2", "-3", ...
// Gallery URL names carry the prefix "Photos from folder ".

#include <string>

#include "api/model/node_name_converter.h"

namespace tolvane {

class FolderWatchNameConverter final : public NodeNameCoverter {
public:
    std::string folderName(const std::string& baseName, int overflow) const override;
    std::string folderURLName(const std::string& baseName, int overflow) const override;
    std::string albumName(const std::string& baseName, int overflow) const override;
    std::string albumURLName(const std::string& baseName, int overflow) const override;

    // The name unchanged below 2, else "name-N" (no leading zeros).
    static std::string numberedName(const std::string& baseName, int overflow);
};

}  // namespace tolvane
