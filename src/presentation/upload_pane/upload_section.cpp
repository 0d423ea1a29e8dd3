/*
 * Maps between section indices, stored status codes and localised section titles for the upload
 * pane's sections.
 */
#include "presentation/upload_pane/upload_section.h"

#include "core/string_helpers.h"

namespace tolvane {

std::optional<UploadSection> uploadSectionFromIndex(int index) {
    // The range is checked before the cast so that no out-of-range enum value is ever made;
    // uploadSectionCount is the exclusive bound.
    if (index < 0 || index >= uploadSectionCount) return std::nullopt;
    return static_cast<UploadSection>(index);
}

UploadSection uploadSectionForCode(std::int16_t rawStatus) {
    // Codes 5 and 9 both give error; every code not listed, negative ones included, falls into
    // uploading.
    switch (rawStatus) {
        case 4: return UploadSection::completed;
        case 5:
        case 9: return UploadSection::error;
        case 6: return UploadSection::cancelled;
        case 7: return UploadSection::duplicate;
        default: return UploadSection::uploading;
    }
}

std::string uploadSectionTitle(UploadSection section) {
    switch (section) {
        case UploadSection::uploading: return localized("section_name_uploading");
        case UploadSection::duplicate: return localized("section_name_duplicate");
        case UploadSection::cancelled: return localized("section_name_cancelled");
        case UploadSection::error: return localized("section_name_error");
        case UploadSection::completed: return localized("section_name_completed");
    }
    // Reached only for a value outside the enumerators, which gets an empty title.
    return {};
}

}  // namespace tolvane
