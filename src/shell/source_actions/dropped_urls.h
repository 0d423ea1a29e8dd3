#pragma once
// The local paths a drag's QMimeData names: file URLs only ("file:" with
// no host or "localhost"), decoded to the path's bytes as they are on disk,
// so a name that is not UTF-8 arrives intact (and is refused by name later)
// instead of being turned into replacement characters. Anything else is
// returned apart so the user can be told.

#include <string>
#include <vector>

class QMimeData;

namespace tolvane::shell {

struct DroppedURLs {
    std::vector<std::string> localPaths;
    std::vector<std::string> others;  // URLs that are not local files, as text
};

DroppedURLs droppedURLs(const QMimeData& data);

}  // namespace tolvane::shell
