#pragma once
// Which empty state the pane shows for a source, or none when it has tiles:
// no source -> nothing selected; a folder error -> disconnected (volume not
// attached), too deep, or the error state; no sections -> waiting for
// files; sections without tiles -> the empty queue with the source's name
// and privacy. The source's error is asked first: with one, nothing else is.
// While a source first reads its content, no message: the tiles are coming.

#include <optional>

#include "presentation/empty_state.h"
#include "presentation/upload_pane/upload_data_source.h"

namespace tolvane::shell {

std::optional<EmptyState> paneEmptyState(UploadDataSource* source);

}  // namespace tolvane::shell
