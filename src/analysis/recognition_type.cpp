/*
 * Maps each RecognitionType to its raw text and back. The reverse lookup goes through rawValue, so
 * both directions always agree.
 */
#include "analysis/recognition_type.h"

#include <array>

namespace tolvane {

std::string_view rawValue(RecognitionType type) {
    switch (type) {
        case RecognitionType::facialRecognition: return "Face";
        case RecognitionType::textRecognition: return "Text";
        case RecognitionType::objectRecognition: return "Label";
        case RecognitionType::reverseGeoLocation: return "Reverse Geolocation";
    }
    // Reached only by a value outside the four cases. It gives an empty text, which no lookup of a
    // real raw value matches.
    return {};
}

std::optional<RecognitionType> recognitionTypeFromRawValue(std::string_view text) {
    static constexpr std::array all{RecognitionType::facialRecognition, RecognitionType::textRecognition,
                                    RecognitionType::objectRecognition, RecognitionType::reverseGeoLocation};
    for (auto type : all) {
        // The comparison is exact and byte for byte, so "face" or " Text" gives no case.
        if (rawValue(type) == text) return type;
    }
    return std::nullopt;
}

}  // namespace tolvane
