#pragma once
// The name field of Qt's own chooser lists its completions in a popup,
// which on X11 holds the pointer while it is open: the press of a click
// anywhere else only closes it, and a person had to click the chooser's
// Watch Folder (or Upload, or Cancel) button a second time.

class QFileDialog;

namespace tolvane::shell {

// Makes a press outside the completions of `chooser`'s name field, over one
// of the chooser's own buttons, close them and press that button as well,
// so that the click does what the button says. Does nothing for the
// desktop's dialog, which has no widgets of this process.
void letClicksThroughCompletions(QFileDialog& chooser);

}  // namespace tolvane::shell
