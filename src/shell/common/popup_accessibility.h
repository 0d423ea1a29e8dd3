#pragma once
// The application's accessible object, with its open popups among its
// children. Qt's own lists only the application's ordinary windows: a menu
// or another popup, open, was in no tree assistive technology walks, so a
// screen reader that looks for it from the application found nothing. Here
// the application's children are its ordinary windows, then its visible
// popups (menus, a combo box's list), each as its own accessible object.
//
// Installed once, before anything asks for the application's accessible
// object (before the first window is shown). Main thread.

namespace tolvane::shell {

void listPopupsInApplicationAccessible();

}  // namespace tolvane::shell
