// The one symbol the engines' module exports (engine_module.h): everything
// else it holds, our engines and the static libraries under them, stays
// inside it.

#include "vision/engine_module.h"
#include "vision/local_engine_factory.h"
#include "vision/pixel_buffer_pool.h"
#include "vision/text_recognizer.h"
#include "vision/preview/image_preview.h"

namespace {

// The pixel memory and file buffers kept for the next photo, and the text
// engines' dictionaries their cache keeps after them.
void releaseIdleMemory() {
    tolvane::vision::releaseAnalysisPixelPool();
    tolvane::vision::releaseSpareFileBuffers();
    tolvane::vision::releaseUnusedTextDictionaries();
}

const tolvane::vision::EngineModuleEntry kEntry{
    tolvane::vision::kEngineModuleInterfaceVersion,
    sizeof(tolvane::vision::AnalyzerSettings),
    &tolvane::vision::makeLocalImageAnalyzer,
    &releaseIdleMemory,
};

}  // namespace

// This build's identity, read from the file before it is loaded
// (engine_module_check.h); the zero that ends it is part of the section.
extern "C" __attribute__((used, retain, section("tolvane_module_identity"))) const char tolvane_engine_module_build_identity[] =
    TOLVANE_ENGINE_MODULE_IDENTITY;

extern "C" __attribute__((visibility("default"))) const tolvane::vision::EngineModuleEntry*
tolvane_vision_engine_module_entry() {
    return &kEntry;
}
