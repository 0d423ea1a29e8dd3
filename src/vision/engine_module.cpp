#include "vision/engine_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <mutex>
#include <set>

#include <fmt/format.h>

#include "platform/shared_object_pages.h"
#include "vision/engine_module_check.h"

namespace tolvane::vision {
namespace {

// The shared objects the module's load brought into the process (the
// module and the libraries the application did not have already).
struct ModuleObjects {
    std::mutex mutex;
    std::set<std::string> names;
};

ModuleObjects& moduleObjects() {
    static auto* objects = new ModuleObjects();  // never destroyed: read by an idle release at any time
    return *objects;
}

}  // namespace

std::filesystem::path defaultEngineModulePath() {
    char exe[4096];
    const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length <= 0) return {};
    const auto executable = std::filesystem::path(std::string(exe, static_cast<std::size_t>(length)));
    const auto installed = (executable.parent_path() / TOLVANE_INSTALLED_ENGINE_MODULE_FROM_BIN).lexically_normal();
    std::error_code ignored;
    if (std::filesystem::is_regular_file(installed, ignored)) return installed;
#ifdef TOLVANE_BUILD_TREE_ENGINE_MODULE
    // Only a build with tests or benches knows its build tree, and only its
    // programs inside that tree load the module from there: an installed
    // program loads code from its own prefix alone.
    const auto tree = std::filesystem::path(TOLVANE_BUILD_TREE).lexically_normal();
    const auto inside = executable.lexically_normal().lexically_relative(tree);
    if (!inside.empty() && *inside.begin() != "..") return TOLVANE_BUILD_TREE_ENGINE_MODULE;
#endif
    return installed;
}

const EngineModuleEntry* loadEngineModule(const std::filesystem::path& file, std::string* error) {
    const auto fail = [&](std::string reason) -> const EngineModuleEntry* {
        if (error) *error = std::move(reason);
        return nullptr;
    };
    // An absolute path only: a bare name would be looked up on the library
    // search path, which is not ours to trust.
    if (!file.is_absolute()) return fail(fmt::format("The analysis engines' module {} is no absolute path", file.string()));
    std::error_code ignored;
    if (!std::filesystem::exists(file, ignored)) {
        return fail(fmt::format("The analysis engines are not installed (no {})", file.string()));
    }
    // Before dlopen, which runs the module's constructors.
    if (auto refused = checkEngineModuleFile(file); !refused.empty()) return fail(std::move(refused));
    // RTLD_LOCAL keeps its symbols (and OpenCV's) out of the process's
    // global scope; never closed, see the header.
    std::set<std::string> loadedBefore = loadedSharedObjects();
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        return fail(fmt::format("The analysis engines could not be loaded: {}", reason ? reason : file.string()));
    }
    {
        // The module's later loads find it loaded and add nothing.
        auto& objects = moduleObjects();
        std::lock_guard lock(objects.mutex);
        for (auto& name : loadedSharedObjects()) {
            if (!loadedBefore.contains(name)) objects.names.insert(std::move(name));
        }
    }
    auto entryFunction = reinterpret_cast<EngineModuleEntryFunction>(::dlsym(handle, kEngineModuleEntrySymbol));
    if (entryFunction == nullptr) return fail(fmt::format("{} is no analysis engines' module", file.string()));
    const EngineModuleEntry* entry = entryFunction();
    if (entry == nullptr || entry->interfaceVersion != kEngineModuleInterfaceVersion ||
        entry->settingsSize != sizeof(AnalyzerSettings) || entry->makeImageAnalyzer == nullptr ||
        entry->releaseIdleMemory == nullptr) {
        return fail(fmt::format("The analysis engines' module {} is from another build", file.string()));
    }
    return entry;
}

std::uint64_t releaseEngineModuleCodePages() {
    std::set<std::string> names;
    {
        auto& objects = moduleObjects();
        std::lock_guard lock(objects.mutex);
        names = objects.names;
    }
    return releaseReadOnlyPagesOf(names).bytes;
}

}  // namespace tolvane::vision
