#pragma once
// The stand-in's upload-limits and feature-flags area:
//   GET /api/v2/user/<name>!uploadlimits  (needs a known token) answers
//       {"Code": 200, "Response": <the user's limits record>}
//   GET /api/v2/featureflags  (token optional) answers
//       {"Code": 200, "Response": {"FeatureFlagsRoot": {"Date"?, "Flags"}}}
//       with the published flags whose names start with the "prefix"
//       parameter (all of them without one).
// Every user gets a standard limits record (image extensions in capitals,
// as the service lists some of them) unless a test sets another.

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "standin/standin_server.h"

namespace tolvane::standin {

class LimitsFlagsArea {
public:
    virtual ~LimitsFlagsArea() = default;
    // The "Response" object answered for `username` from now on.
    virtual void setUploadLimitsResponse(const std::string& username, nlohmann::json response) = 0;
    // The published flags (dotted name -> value) and the record's "Date" in
    // seconds since 2001-01-01 (none: the record has no "Date").
    virtual void setFeatureFlags(nlohmann::json flags, std::optional<double> date) = 0;
    // Replaces the whole "FeatureFlagsRoot" value (to send malformed ones).
    virtual void setFeatureFlagsRoot(nlohmann::json root) = 0;
};

// The standard limits record of a user.
nlohmann::json standardUploadLimitsResponse(const std::string& username);

void registerLimitsFlagsRoutes(StandinServer& server);
// The area registered on `server`; null when it was not.
std::shared_ptr<LimitsFlagsArea> limitsFlagsArea(const StandinServer& server);

}  // namespace tolvane::standin
