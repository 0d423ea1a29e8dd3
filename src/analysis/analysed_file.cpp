/*
 * Records an uploaded file's identity when it is handed off, then later checks that the file at
 * that path is still that version; a system error while reading it means no version, or changed.
 */
#include "analysis/analysed_file.h"

#include <system_error>

namespace tolvane {

AnalysedFile AnalysedFile::capture(std::filesystem::path path) {
    AnalysedFile file{std::move(path), std::nullopt};
    try {
        file.uploadedVersion = fileIdentityAt(file.path);
    } catch (const std::system_error&) {
        // Gone already: its analysis fails when it starts.
    }
    return file;
}

bool AnalysedFile::isUnchanged() const {
    // With no identity taken at hand-off the file cannot be shown unchanged, so it counts as
    // changed.
    if (!uploadedVersion) return false;
    try {
        requireUnchangedFile(*uploadedVersion, path);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace tolvane
