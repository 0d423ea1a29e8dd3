#pragma once
// The upload pane for the screenshots: a gallery with every section
// filled and a watched folder mid-upload, over fake sources and real
// thumbnails of generated pictures.

#include <filesystem>
#include <functional>

class QWidget;

namespace tolvane::screenshots {

void uploadPaneScreens(const std::filesystem::path& dir, const std::function<void(QWidget*, const char*)>& save,
                       const std::function<bool(const std::function<bool()>&)>& settleUntil);

}  // namespace tolvane::screenshots
