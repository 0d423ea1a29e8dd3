/*
 * Reduces the service's match list for one file to a verdict; the reply parser first vets the list
 * with isArrayOfObjects, then decideFromMatches walks it.
 */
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
    DuplicateCheckOutcome outcome;
    if (!matches.is_array()) return outcome;
    for (const auto& match : matches) {
        if (!match.is_object() || isDeleted(match)) continue;
        auto uri = match.find("ImageURI");
        const bool named = uri != match.end() && uri->is_string();
        // The first live match sets isDuplicate even without an ImageURI: [{Deleted:true,
        // ImageURI:a}, {}, {ImageURI:b}] gives isDuplicate true, no duplicateImageUri, and
        // liveImageUris [b].
        if (!outcome.isDuplicate) {
            outcome.isDuplicate = true;
            if (named) outcome.duplicateImageUri = uri->get<std::string>();
        }
        if (named) outcome.liveImageUris.push_back(uri->get<std::string>());
    }
    return outcome;
}

}  // namespace tolvane
