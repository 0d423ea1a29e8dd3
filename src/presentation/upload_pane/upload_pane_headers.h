#pragma once
// The texts of a section's header and of the header above all sections,
// as a data source sets them.

#include <functional>
#include <string>

namespace tolvane {

struct UploadSectionHeaderContent {
    std::string label;        // e.g. "UPLOADING (3)"
    std::string buttonTitle;  // e.g. "Retry Failed Uploads"; empty with no action
    // Absent hides the header's button.
    std::function<void()> buttonAction;
};

struct UploadDestinationHeaderContent {
    std::string title;
    std::string subtitle;
};

}  // namespace tolvane
