#pragma once
// The status bar widget for a data source's accessory model, as the pane
// asks for it: a gallery's or a watched folder's bar.

#include <memory>

#include <QWidget>

#include "presentation/upload_pane/upload_data_source.h"

namespace tolvane::shell {

// A new widget owned by `parent`; null for no model or one it does not know.
QWidget* makeUploadPaneStatusBar(const std::shared_ptr<UploadPaneAccessory>& accessory, QWidget* parent);

}  // namespace tolvane::shell
