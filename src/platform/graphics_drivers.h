#pragma once
// The desktop's GL driver, kept until the process ends. On Wayland the
// toolkit loads Mesa's EGL and its driver to learn whether OpenGL could be
// used, and unloads them again as the application object goes. The driver
// keeps a few bytes of its own to the end, and once its module is gone the
// leak check of a sanitised build cannot tell them from ours. Kept loaded,
// the module is still named when the process ends, and nothing of the
// user's session changes: the driver was mapped for the window's whole life
// already.

#include <set>
#include <string>

namespace tolvane {

// Whether `sharedObject` (a path as the dynamic linker names it) is one of
// Mesa's EGL or GL driver libraries.
bool isGraphicsDriver(const std::string& sharedObject);

// Marks every graphics driver loaded now as never to be unloaded
// (RTLD_NODELETE); loads nothing new. Returns the ones marked.
std::set<std::string> keepLoadedGraphicsDriversUntilExit();

// Made right after the toolkit's application object, so that it runs first
// as that goes, on every way out of the scope.
struct KeepGraphicsDriversOnExit {
    KeepGraphicsDriversOnExit() = default;
    KeepGraphicsDriversOnExit(const KeepGraphicsDriversOnExit&) = delete;
    KeepGraphicsDriversOnExit& operator=(const KeepGraphicsDriversOnExit&) = delete;
    ~KeepGraphicsDriversOnExit() { keepLoadedGraphicsDriversUntilExit(); }
};

}  // namespace tolvane
