#include "platform/graphics_drivers.h"

#include <dlfcn.h>

#include <array>
#include <string_view>

#include "platform/shared_object_pages.h"

namespace tolvane {

bool isGraphicsDriver(const std::string& sharedObject) {
    const std::string_view name = std::string_view(sharedObject).substr(sharedObject.rfind('/') + 1);
    // Mesa's EGL and GLX vendors, its shared dispatch table, the drivers
    // (one "megadriver" per family, `*_dri.so`) and the gallium library newer
    // releases put them in.
    constexpr std::array<std::string_view, 4> prefixes{"libEGL_mesa", "libGLX_mesa", "libglapi", "libgallium"};
    for (std::string_view prefix : prefixes) {
        if (name.starts_with(prefix)) return true;
    }
    return name.ends_with("_dri.so");
}

std::set<std::string> keepLoadedGraphicsDriversUntilExit() {
    std::set<std::string> kept;
    for (const std::string& object : loadedSharedObjects()) {
        if (!isGraphicsDriver(object)) continue;
        // RTLD_NOLOAD only raises the flags of an object already loaded; the
        // handle's extra reference is never given back.
        if (dlopen(object.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr) kept.insert(object);
    }
    return kept;
}

}  // namespace tolvane
