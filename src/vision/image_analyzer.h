#pragma once

// What the application asks of on-device image analysis, independent of the
// engines that answer: properties read from an image file without decoding
// it, one decode shared by every requested analysis, and reverse geocoding.
// The analysis operations are written against these interfaces so that tests
// can stand fakes in for the engines.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tolvane::vision {

// Fractions of the upright image's width and height, origin at the lower left.
struct NormalizedRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct Classification {
  std::string identifier;
  float confidence = 0;
};

struct RectangleObservation {
  NormalizedRect boundingBox;
  float confidence = 0;
};

struct TextCandidate {
  std::string string;
  float confidence = 0;
};

// One text region; its candidates best first.
struct TextObservation {
  NormalizedRect boundingBox;
  std::vector<TextCandidate> candidates;
};

// Properties of the file's first image, as its tags state them. The engines
// leave out a coordinate that is no number or lies beyond 90 (latitude) or
// 180 (longitude) degrees; callers still check what other analyzers report.
struct ImageProperties {
  std::optional<unsigned> orientation;  // EXIF orientation, 1 to 8 when valid
  std::optional<double> gpsLatitude;    // degrees, unsigned as stored
  std::optional<double> gpsLongitude;
  std::optional<std::string> gpsLatitudeRef;   // "N" or "S"
  std::optional<std::string> gpsLongitudeRef;  // "E" or "W"
};

struct AnalysisRequests {
  bool classification = false;
  bool rectangles = false;
  bool text = false;
};

// Each requested analysis ends with its observations (possibly none) or the
// text of its error; an analysis not requested stays empty, and so does one
// the analyzer has no engine for (a classifier that could not be loaded).
template <typename Observation>
using AnalysisOutcome = std::variant<std::string, std::vector<Observation>>;

struct AnalysisResults {
  std::optional<AnalysisOutcome<Classification>> classification;
  std::optional<AnalysisOutcome<RectangleObservation>> rectangles;
  std::optional<AnalysisOutcome<TextObservation>> text;
};

enum class PerformFailure {
  noImage,        // the file gives no decodable image (or exceeds the pixel cap)
  performFailed,  // the image decoded but the analyses could not run
};

struct PerformError {
  PerformFailure failure;
  std::string description;
};

// Analyses images. Thread-safe: several workers may call one analyzer at once.
class ImageAnalyzer {
 public:
  virtual ~ImageAnalyzer() = default;

  // Reads the first image's properties without decoding pixels; nullopt
  // when the file is no image container this analyzer can open.
  virtual std::optional<ImageProperties> readProperties(const std::filesystem::path& file) = 0;

  // Decodes the file once (scaled to what the analyses need, orientation
  // applied when given) and runs every requested analysis on that image.
  virtual std::variant<PerformError, AnalysisResults> perform(const std::filesystem::path& file,
                                                              std::optional<unsigned> orientation,
                                                              const AnalysisRequests& requests) = 0;
};

struct Placemark {
  std::optional<std::string> name;
  std::optional<std::string> isoCountryCode;
  std::optional<std::string> country;
  std::optional<std::string> postalCode;
  std::optional<std::string> administrativeArea;
  std::optional<std::string> subAdministrativeArea;
  std::optional<std::string> locality;
  std::optional<std::string> subLocality;
  std::optional<std::string> thoroughfare;
  std::optional<std::string> subThoroughfare;
  std::optional<std::vector<std::string>> areasOfInterest;
};

// Turns a position into a place. The completion runs exactly once, on a
// thread of the geocoder's choosing, with the placemarks found (none when
// nothing is near) or an error text.
class ReverseGeocoder {
 public:
  using Completion = std::function<void(std::variant<std::string, std::vector<Placemark>>)>;
  virtual ~ReverseGeocoder() = default;
  virtual void reverseGeocode(double latitude, double longitude, Completion completion) = 0;
};

}  // namespace tolvane::vision
