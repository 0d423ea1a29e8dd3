#pragma once
// The stand-in's image-metadata area:
//   POST /api/v2/image/<key>!storemetadata  (needs a known token) with a
//       JSON object as body answers {"Code": 200, ...} and keeps the body as
//       the image's metadata (the last one stored wins); a body that is no
//       JSON object gets 400.
// Tests read the stored bodies back and make the next requests fail with a
// "Code" of their choice.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "standin/standin_server.h"

namespace tolvane::standin {

class MetadataArea {
public:
    virtual ~MetadataArea() = default;
    // The body last stored for the image key; none when nothing was.
    virtual std::optional<std::string> storedMetadata(const std::string& imageKey) const = 0;
    // Requests that reached the route for the key (stored or refused).
    virtual std::size_t attempts(const std::string& imageKey) const = 0;
    // The next `times` requests get HTTP `code` with {"Code": code}.
    virtual void failNext(std::size_t times, int code = 500) = 0;
};

void registerMetadataRoutes(StandinServer& server);
// The area registered on `server`; null when it was not.
std::shared_ptr<MetadataArea> metadataArea(const StandinServer& server);

}  // namespace tolvane::standin
