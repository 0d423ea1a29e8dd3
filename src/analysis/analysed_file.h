#pragma once
// The uploaded file an analysis reads, with the version that was uploaded:
// the analysis reads the file itself when it starts, and only while it is
// still that version. A file changed or removed after its upload would give
// metadata of other content, so that analysis fails instead.

#include <filesystem>
#include <optional>

#include "core/files/file_identity.h"

namespace tolvane {

struct AnalysedFile {
    std::filesystem::path path;
    std::optional<FileIdentity> uploadedVersion;  // none: it could not be read at hand-off

    // The identity of the file now at `path`; none when it cannot be read.
    static AnalysedFile capture(std::filesystem::path path);
    // Whether the file at `path` is still the uploaded version.
    bool isUnchanged() const;
};

}  // namespace tolvane
