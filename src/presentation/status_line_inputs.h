#pragma once
// Reads the status line's inputs afresh from the upload managers and the
// watched folders (main thread).

#include "presentation/status_line.h"

namespace tolvane {

class UploadManager;
class FolderManager;
class AutoUploadManager;

StatusLineInputs statusLineInputs(UploadManager& uploads, const FolderManager& folders,
                                  AutoUploadManager& autoUploads);

}  // namespace tolvane
