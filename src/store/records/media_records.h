#pragma once
// Records of the signed-in user and of the images and videos the service
// nests into node and user replies (a node's highlight image, the user's
// biography and cover images), with the one size of each that the
// application shows: the largest image no larger than "ImageSizeSmall".

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "store/records/api_response_object.h"

namespace tolvane {

// One size of an image: its file's address and dimensions.
class APIResponseMediaSizeObject : public APIResponseObject {
public:
    static std::shared_ptr<const APIResponseMediaSizeObject> make(const nlohmann::json& json);
    APIResponseMediaSizeObject(ConstructionKey key, const nlohmann::json& json);
    std::string_view className() const override { return "APIResponseMediaSizeObject"; }

    std::optional<std::string> fileExtension;  // "Ext"
    std::optional<std::string> url;            // "Url"
    // "Height"/"Width", or "RequestedHeight"/"RequestedWidth" when the object
    // has no member "Height" at all.
    std::optional<std::int32_t> height;
    std::optional<std::int32_t> width;
    std::optional<std::int64_t> size;  // "Size", bytes
};

// One size of a video.
class APIResponseVideoSizeObject final : public APIResponseMediaSizeObject {
public:
    static std::shared_ptr<const APIResponseVideoSizeObject> make(const nlohmann::json& json);
    APIResponseVideoSizeObject(ConstructionKey key, const nlohmann::json& json);
    std::string_view className() const override { return "APIResponseVideoSizeObject"; }

    std::optional<double> duration;  // "Duration"
    std::optional<double> bitrate;   // "Bitrate"
};

class APIResponseMediaObject : public APIResponseObject {
public:
    static std::shared_ptr<const APIResponseMediaObject> make(const nlohmann::json& json);
    APIResponseMediaObject(ConstructionKey key, const nlohmann::json& json);
    std::string_view className() const override { return "APIResponseMediaObject"; }

    std::optional<std::string> imageKey;  // "ImageKey"
    std::optional<std::string> webUri;    // "WebUri"
    // The largest image no larger than the small size, when the reply holds
    // it; its url is the address the application shows.
    std::shared_ptr<const APIResponseMediaSizeObject> thumbObject;
};

class APIResponseMovieObject final : public APIResponseMediaObject {
public:
    static std::shared_ptr<const APIResponseMovieObject> make(const nlohmann::json& json);
    APIResponseMovieObject(ConstructionKey key, const nlohmann::json& json);
    std::string_view className() const override { return "APIResponseMovieObject"; }

    // Both from the entry named "VideoSize1920" of the largest videos (the
    // same size twice: the original size is not asked for separately).
    std::shared_ptr<const APIResponseVideoSizeObject> displayVideoSize;
    std::shared_ptr<const APIResponseVideoSizeObject> originalVideoSize;
};

// A video ("IsVideo" true, or the number 1) becomes a movie record, anything
// else an image record; nothing when the object makes no record.
std::shared_ptr<const APIResponseMediaObject> makeMediaRecord(const nlohmann::json& json);

// An album's entry for one image. Nothing in the application reads albums'
// image lists; the entry's image is taken from "Uris.Image.Image" when there.
class APIResponseAlbumMediaObject final : public APIResponseObject {
public:
    static std::shared_ptr<const APIResponseAlbumMediaObject> make(const nlohmann::json& json);
    APIResponseAlbumMediaObject(ConstructionKey key, const nlohmann::json& json);
    std::string_view className() const override { return "APIResponseAlbumMediaObject"; }

    std::shared_ptr<const APIResponseMediaObject> mediaObject;
};

// The signed-in user, from "Response.User" of the authorised-user reply.
class APIResponseUserObject final : public APIResponseObject {
public:
    static std::shared_ptr<const APIResponseUserObject> make(const nlohmann::json& json);
    APIResponseUserObject(ConstructionKey key, const nlohmann::json& json);
    std::string_view className() const override { return "APIResponseUserObject"; }

    std::optional<std::string> username;       // "NickName"
    std::optional<std::string> name;           // "Name"
    std::optional<std::string> refTag;         // "RefTag"
    std::optional<std::string> webUri;         // "WebUri"
    std::optional<std::string> passwordHint;   // "ViewPassHint"
    std::optional<std::string> accountStatus;  // "AccountStatus"
    std::optional<std::string> plan;           // "Plan"
    std::optional<bool> isTrial;               // "IsTrial"
    std::optional<std::string> unlockUri;      // "Uris.UnlockUser.Uri"
    // Only when the image object carries its image's URI at "Uris.Image.Uri",
    // which becomes the record's URI.
    std::shared_ptr<const APIResponseMediaObject> bioMedia;    // "Uris.BioImage.BioImage"
    std::shared_ptr<const APIResponseMediaObject> coverMedia;  // "Uris.CoverImage.CoverImage"
    std::optional<std::string> rootUri;        // "Uris.Node.Uri": the account's root node
};

}  // namespace tolvane
