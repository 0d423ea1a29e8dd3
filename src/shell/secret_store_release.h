#pragma once
// Start-up holds the desktop's keyring (holdDesktopSecretStore) so that no
// prompt of it comes before the window; this lets it go once the window has
// been exposed and painted.

class QWidget;

namespace tolvane::shell {

// Releases the keyring after `window`'s first expose (at once when it is
// exposed already). The window must outlive the call's effect or be shown.
void releaseSecretStoreOnceExposed(QWidget* window);

}  // namespace tolvane::shell
