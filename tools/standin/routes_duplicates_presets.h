#pragma once
// The stand-in's duplicate-check and album-template area.
//
//   POST /api/v2/user/<user>!imagesignature   (signed with a known token)
//        Answers, per file named in "Metadata", the images of the search
//        scope ("SearchScopeURI", /api/v2/node/<id>) with the same "MD5" and
//        "FileName". An unknown scope gives 404 "Invalid SearchScopeURI"; a
//        body that is not the expected JSON gives 400.
//   GET  /api/v2/user/<user>!albumtemplates   (signed with a known token)
//        {"Response": {"AlbumTemplate": [...]}}; 404 for an unknown user.
//   GET  /api/v2/albumtemplate!systemdefault  (no token needed)
//        {"Response": {"AlbumTemplateSystemDefault": {...}}}.
//
// Tests script answers ahead: queued replies for an endpoint are used, one
// per request and in order, before the normal answer (e.g. three replies
// without the system default, then the real one). A check naming a given
// file can be held unanswered until released, so the client can be ended
// while that file's check is under way and the others' go on.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "standin/standin_server.h"

namespace tolvane::standin {

struct StandinImage {
    std::string md5;
    std::string fileName;
    std::string imageUri;
    // Sent as the match's "Deleted" member when set; left out otherwise.
    std::optional<bool> deleted;
};

enum class TemplateEndpoint { imageSignature, albumTemplates, systemDefault };

class DuplicatesPresetsArea {
public:
    virtual ~DuplicatesPresetsArea() = default;

    // Makes /api/v2/node/<nodeID> a valid search scope (an empty album).
    virtual void addAlbum(const std::string& nodeID) = 0;
    // Adds an image to an album (the album is created when new).
    virtual void addImage(const std::string& nodeID, StandinImage image) = 0;

    // The account's templates (objects as the service sends them).
    virtual void setAccountTemplates(const std::string& username, nlohmann::json templates) = 0;
    // The system default template; nothing makes the reply lack it.
    virtual void setSystemDefault(std::optional<nlohmann::json> templateObject) = 0;

    // Replies used, in order, for the next requests to `endpoint`.
    virtual void queueReplies(TemplateEndpoint endpoint, std::vector<Reply> replies) = 0;

    // Every image-signature check whose "Metadata" names `fileName` waits
    // unanswered until releaseChecks() (a minute at most, so a stopping
    // server never waits on it long).
    virtual void holdChecksOf(const std::string& fileName) = 0;
    // How many checks wait now.
    virtual std::size_t heldChecks() const = 0;
    // Answers the waiting checks, and holds no more.
    virtual void releaseChecks() = 0;
};

void registerDuplicatesPresetsRoutes(StandinServer& server);
// The area registered on `server`; null when registerDuplicatesPresetsRoutes
// was not called for it.
std::shared_ptr<DuplicatesPresetsArea> duplicatesPresetsArea(const StandinServer& server);

}  // namespace tolvane::standin
