#pragma once
// The upload pane's status bars and menus, rendered for people to look at.

#include <functional>

class QWidget;

namespace tolvane::screens {

using SaveScreen = std::function<void(QWidget*, const char*)>;
void renderUploadPaneBars(const SaveScreen& save);

}  // namespace tolvane::screens
