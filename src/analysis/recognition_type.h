#pragma once
// The kinds of analysis an image can get, with the raw texts the analysis
// record and its log lines use.

#include <optional>
#include <string_view>

namespace tolvane {

enum class RecognitionType { facialRecognition, textRecognition, objectRecognition, reverseGeoLocation };

// "Face", "Text", "Label", "Reverse Geolocation".
std::string_view rawValue(RecognitionType type);
// Exactly one of the raw values gives its case; any other text (another
// letter case, surrounding blanks) gives none.
std::optional<RecognitionType> recognitionTypeFromRawValue(std::string_view text);

}  // namespace tolvane
