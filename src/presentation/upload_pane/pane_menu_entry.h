#pragma once
// One entry of a menu of the upload pane, without Qt: the shell turns a
// list of these into a QMenu. Building the list decides titles, order and
// enabling, so those are tested without widgets.

#include <functional>
#include <string>
#include <vector>

namespace tolvane {

struct PaneMenuEntry {
    std::string title;
    bool enabled = true;
    bool isSeparator = false;
    // What choosing the entry does; empty for a separator or a submenu.
    std::function<void()> run;
    std::vector<PaneMenuEntry> submenu;

    static PaneMenuEntry separator() {
        PaneMenuEntry entry;
        entry.isSeparator = true;
        return entry;
    }
};

}  // namespace tolvane
