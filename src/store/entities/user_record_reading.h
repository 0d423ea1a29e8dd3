#pragma once
// What the store keeps of the service's user dictionary ("Response.User" of
// the authorised-user reply).

#include <optional>

#include <nlohmann/json.hpp>

#include "store/entities/user_entity.h"

namespace tolvane {

// Nothing when the dictionary has no text "Uri". Values of another type than
// expected read as absent. The image addresses are the thumbnail ("small"
// size) addresses of the biography and cover images, when the reply
// expanded them.
std::optional<UserRecordValues> readUserRecord(const nlohmann::json& user);

}  // namespace tolvane
