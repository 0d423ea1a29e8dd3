#pragma once
// Decides from the service's match list for one file whether the file is
// already in the album.

#include <nlohmann/json.hpp>

#include "api/duplicates/duplicate_check_outcome.h"

namespace tolvane {

// `matches` is the array found under the file's identifier in
// "Response.ImageSignature.Matches" (each element an object). The first match
// that is not marked deleted decides; a match counts as deleted only when its
// "Deleted" member is the boolean true, so {"Deleted": false} is a live image.
// Every live match that names its image is listed.
DuplicateCheckOutcome decideFromMatches(const nlohmann::json& matches);

// True when `value` is an array whose every element is an object.
bool isArrayOfObjects(const nlohmann::json& value);

}  // namespace tolvane
