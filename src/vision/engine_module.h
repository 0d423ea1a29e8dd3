#pragma once
// The image-analysis engines are a module of their own (a shared object
// loaded with dlopen): OpenCV's network and image modules, Tesseract,
// Exiv2 and LibRaw bring well over a hundred libraries with them, which a
// start that analyses nothing should neither load nor relocate. The
// application links only this small interface; the first analyzer made
// loads the module, on the analysis thread that asks for it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "vision/analysis_engines.h"

namespace tolvane::vision {

// What the module hands out. Both sides are built from the same sources;
// the version and the settings' size catch a module left from another build.
struct EngineModuleEntry {
    int interfaceVersion = 0;
    std::size_t settingsSize = 0;
    // The analyzer over `classifierDescription` (resolved by the caller, so
    // the module needs no knowledge of where resources are installed).
    std::shared_ptr<ImageAnalyzer> (*makeImageAnalyzer)(const AnalyzerSettings& settings,
                                                        const std::filesystem::path& classifierDescription,
                                                        std::string* error) = nullptr;
    // Gives back what the module keeps between analyses for the next photo
    // (pixel memory and file buffers not in use, the text engines' cached
    // dictionaries no engine holds); called as an analyzer
    // goes (lazy_engines.h drops the analyzer when analysis is idle).
    void (*releaseIdleMemory)() = nullptr;
};

inline constexpr int kEngineModuleInterfaceVersion = 2;
// The module's one exported function: returns its entry.
inline constexpr const char* kEngineModuleEntrySymbol = "tolvane_vision_engine_module_entry";
using EngineModuleEntryFunction = const EngineModuleEntry* (*)();

// Installed beside the executable's library folder
// (../lib/tolvane/tolvane-vision-engines.so), else the build tree's.
std::filesystem::path defaultEngineModulePath();

// The module's entry, or nothing with the reason in `error` (no such file,
// a library it needs missing, no entry, another version). A loaded module
// stays loaded: OpenCV, Tesseract, protobuf and libheif define unique
// symbols, which the dynamic linker never unloads, so closing the module
// would give back only its own half megabyte, and lose its copies of the
// process-wide objects it was handed. What its engines hold is released
// instead (makeDefaultImageAnalyzer's analyzer calls releaseIdleMemory when
// it goes).
const EngineModuleEntry* loadEngineModule(const std::filesystem::path& file, std::string* error);

// Lets go of the resident code and read-only data of the module and the
// libraries it brought (platform/shared_object_pages.h): called once its
// engines are gone, so an idle program does not keep tens of megabytes of
// pages nothing runs. The next analysis maps them again from the page
// cache as it touches them. Returns the bytes let go.
std::uint64_t releaseEngineModuleCodePages();

}  // namespace tolvane::vision
