/*
 * Maps each duplicate answer to its localised title, passing the English words along with each
 * key.
 */
#include "presentation/upload_pane/duplicate_answers.h"

#include "core/string_helpers.h"

namespace tolvane {

std::string duplicateAnswerTitle(DuplicateAnswer answer) {
    switch (answer) {
        case DuplicateAnswer::uploadAnyway:
            return localized("duplicate_answer_upload_anyway", {}, "Upload Anyway");
        case DuplicateAnswer::replaceExisting:
            return localized("duplicate_answer_replace_existing", {}, "Replace Existing");
        case DuplicateAnswer::clear:
            return localized("duplicate_answer_clear", {}, "Clear");
    }
    // Reached only for a value outside the three declared answers, which gets an empty title.
    return {};
}

}  // namespace tolvane
