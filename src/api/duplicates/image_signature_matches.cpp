#include "api/duplicates/image_signature_matches.h"

namespace tolvane {

namespace {

bool isDeleted(const nlohmann::json& match) {
    auto deleted = match.find("Deleted");
    return deleted != match.end() && deleted->is_boolean() && deleted->get<bool>();
}

}  // namespace

bool isArrayOfObjects(const nlohmann::json& value) {
    if (!value.is_array()) return false;
    for (const auto& element : value) {
        if (!element.is_object()) return false;
    }
    return true;
}

DuplicateCheckOutcome decideFromMatches(const nlohmann::json& matches) {
    if (!matches.is_array()) return {};
    for (const auto& match : matches) {
        if (!match.is_object() || isDeleted(match)) continue;
        DuplicateCheckOutcome outcome{.isDuplicate = true, .duplicateImageUri = std::nullopt};
        auto uri = match.find("ImageURI");
        if (uri != match.end() && uri->is_string()) outcome.duplicateImageUri = uri->get<std::string>();
        return outcome;
    }
    return {};
}

}  // namespace tolvane
