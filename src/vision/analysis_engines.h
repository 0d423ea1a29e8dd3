#pragma once
// The engines the application analyses images with: an ImageAnalyzer over an
// ONNX classifier, edge-based rectangle detection and Tesseract, and a
// ReverseGeocoder over a place table on this machine (no position leaves
// it). The analyzer's engines and the libraries they pull in (OpenCV,
// Tesseract, Exiv2, LibRaw) live in a module of their own
// (engine_module.h), loaded when the first analyzer is made, so a start
// without analysis never maps them. Both read files when made or first
// used, so they are made off the main thread.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "vision/image_analyzer.h"
#include "vision/picture_workers.h"

namespace tolvane::vision {

struct AnalyzerSettings {
    // A classifier description (classifier_model.h); empty: the one named by
    // TOLVANE_CLASSIFIER_MODEL, else the default model of the analysis bundle.
    std::filesystem::path classifierDescription;
    // Tesseract's language data; empty: TESSDATA_PREFIX, else the system's.
    std::filesystem::path tessdataDir;
    // The longer side the analyses see; larger images are decoded scaled.
    int analysisLongerSide = 1600;
    // The engines' module; empty: defaultEngineModulePath().
    std::filesystem::path engineModule;
    // What reads the files (tags and pixels) away from this process: the
    // application hands its pool of picture workers; null: the engines read
    // them in this process (their own tests).
    std::shared_ptr<PictureWorkers> pictureWorkers;
    // How many threads lowered to the background compute the analyses
    // (classification, rectangles, text; platform/background_threads.h),
    // the callers waiting, so that the uploads and the window keep the
    // processor: at most that many analyses compute at once. The decode
    // and everything around it stay on the caller's thread. 0: the
    // engines compute on the caller's thread (their own tests).
    std::size_t engineThreads = 0;
};

// The engine threads the application gives its analysis: as many as the
// processors this process may run on (platform/usable_processors.h), at
// least one and at most `queueWidth` (its analysis queue's width): more
// analyses than processors would only split the same processor time, each
// holding its picture and its engines' memory meanwhile.
std::size_t analysisEngineThreads(std::size_t queueWidth);

struct GeocoderSettings {
    // The place table; empty: the one in the analysis bundle.
    std::filesystem::path placeTable;
    double maximumDistanceKm = 50;
    // A larger town this much further than the nearest place is preferred.
    double preferLargerWithinKm = 4;
};

// The folder of the analysis resources (the default model, the place table)
// in resourcesDir(): installed beside Info.json, or in the build tree.
std::filesystem::path analysisBundleDir();

// The classifier description `settings` lead to.
std::filesystem::path classifierDescriptionFile(const AnalyzerSettings& settings);

// Nothing, with the reason in `error`, when the engines' module cannot be
// loaded or the settings are out of range. A classifier that cannot be
// loaded does not stop it: the analyzer then leaves the labels out (and logs
// why, once); missing text data neither: text recognition then ends each
// analysis with its error.
std::shared_ptr<ImageAnalyzer> makeDefaultImageAnalyzer(const AnalyzerSettings& settings, std::string* error);

// Nothing, with the reason in `error`, when the place table does not exist;
// it is read on first use, on the geocoder's own thread.
std::shared_ptr<ReverseGeocoder> makeOfflineReverseGeocoder(const GeocoderSettings& settings, std::string* error);

}  // namespace tolvane::vision
