/*
 * Maps screen places to and from their display texts, and builds the upload events that are handed
 * to the analytics sender. screenNameFromRawValue tries each listed place through rawValue, so the
 * two functions agree only while both list the same places.
 */
#include "uploads/upload_analytics.h"

namespace tolvane {

std::string_view rawValue(ScreenName place) {
    switch (place) {
        case ScreenName::mainMenu: return "Main Menu";
        case ScreenName::accessoryBar: return "Accessory Bar";
        case ScreenName::sourceList: return "Source List";
        case ScreenName::detailView: return "Detail View";
        case ScreenName::dragAndDrop: return "Drag and Drop";
    }
    return "";
}

std::optional<ScreenName> screenNameFromRawValue(std::string_view text) {
    for (ScreenName place : {ScreenName::mainMenu, ScreenName::accessoryBar, ScreenName::sourceList,
                             ScreenName::detailView, ScreenName::dragAndDrop}) {
        // The match must be exact, including case and spacing.
        if (rawValue(place) == text) return place;
    }
    return std::nullopt;
}

namespace AppEvents {

AppEvent uploadComplete(FileType type, bool autoUpload) {
    // The label is the kind's raw text plus the upload mode. Value and screen name stay empty.
    return {"Upload", "Upload Complete",
            std::string(rawValue(type)) + (autoUpload ? " (Auto Upload)" : " (Manual Upload)"), std::nullopt,
            std::nullopt};
}

// The message becomes the label unchanged.
AppEvent uploadError(const std::string& message) { return {"Upload", "Upload Error", message, std::nullopt, std::nullopt}; }

// The count goes in the value field, with no label.
AppEvent autoUploadMediaQueued(long long count) { return {"Upload", "Auto Upload Media Queued", std::nullopt, count, std::nullopt}; }

AppEvent clearCompletedUploads(ScreenName location) {
    // The place's text fills the screen-name field, not the label.
    return {"Upload", "Clear Upload Log", std::nullopt, std::nullopt, std::string(rawValue(location))};
}

}  // namespace AppEvents
}  // namespace tolvane
