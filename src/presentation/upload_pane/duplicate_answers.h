#pragma once
// The answers a person gives to a duplicate, each with the one name every
// menu offers it by: the duplicate section's "Resolve…" menu, the gallery
// menu's "Duplicates" and a duplicate tile's menu. A tile's entry answers
// for its file, the others for every duplicate of the gallery; the words
// are the same, so a person who learnt them in one menu finds them in the
// other.

#include <string>

namespace tolvane {

enum class DuplicateAnswer {
    uploadAnyway,     // upload it beside the photo or video already there
    replaceExisting,  // upload it in place of the one already there
    clear,            // take it off the list, not uploaded
};

// The answer's name, from the localised table ("Upload Anyway",
// "Replace Existing", "Clear").
std::string duplicateAnswerTitle(DuplicateAnswer answer);

}  // namespace tolvane
