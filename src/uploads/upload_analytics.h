#pragma once
// What the upload manager reports for analytics: events (category, action,
// label, value) and usage signals (a name with text parameters). The shell
// hands the manager its sender; both calls are fire and forget.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "api/model/file_type.h"

namespace tolvane {

struct AppEvent {
    std::string category;
    std::string action;
    std::optional<std::string> label;
    std::optional<long long> value;
    std::optional<std::string> screenName = std::nullopt;  // where the user acted, when the event says
    bool operator==(const AppEvent&) const = default;
};

// Where the user acted.
enum class ScreenName { mainMenu, accessoryBar, sourceList, detailView, dragAndDrop };
std::string_view rawValue(ScreenName place);  // "Main Menu", "Accessory Bar", ...
// The place whose raw value is exactly `text`; none for any other text.
std::optional<ScreenName> screenNameFromRawValue(std::string_view text);

namespace AppEvents {
// "Upload" / "Upload Complete", label the kind's raw text and " (Manual Upload)" or " (Auto Upload)".
AppEvent uploadComplete(FileType type, bool autoUpload);
// "Upload" / "Upload Error", label the message.
AppEvent uploadError(const std::string& message);
// "Upload" / "Auto Upload Media Queued", no label, value the count.
AppEvent autoUploadMediaQueued(long long count);
// "Upload" / "Clear Upload Log", no label, screen name the place.
AppEvent clearCompletedUploads(ScreenName location);
}  // namespace AppEvents

class UploadAnalytics {
public:
    virtual ~UploadAnalytics() = default;
    virtual void track(const AppEvent& event) = 0;
    virtual void signal(const std::string& name, const std::map<std::string, std::string>& parameters) = 0;
};

// Sends nothing (a process without analytics, such as the upload command).
class NoUploadAnalytics final : public UploadAnalytics {
public:
    void track(const AppEvent&) override {}
    void signal(const std::string&, const std::map<std::string, std::string>&) override {}
};

}  // namespace tolvane
