#pragma once
// Typed records of the JSON objects the service answers with: any object
// with its URI, a node, a folder node, an album, and an album node that
// carries its album inline. The rest of the application reads them through
// the node interfaces (api/model/node_protocols.h).

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/model/node_fields.h"
#include "api/model/node_protocols.h"
#include "core/logging/tn_logger.h"

namespace tolvane {

// Every record's constructor takes the JSON object and throws
// (JSONDecodingError or the node enumerations' errors) when a required key is
// missing, null, of the wrong type or of an unknown value; optional fields
// never fail a record.
class TQAPIResponseObject : public virtual UniqueResource {
public:
    explicit TQAPIResponseObject(const nlohmann::json& object);
    std::string uri() const override { return uri_; }

    // The record of type T read from a JSON object, or nothing (one
    // error-level log line) when it does not decode.
    template <typename T>
    static std::shared_ptr<T> decode(const nlohmann::json& jsonDictionary);
    // The same from JSON text.
    template <typename T>
    static std::shared_ptr<T> decode(std::string_view jsonData);

private:
    static void logDictionaryFailure(const nlohmann::json& jsonDictionary);
    static void logDataFailure(std::string_view jsonData);

    std::string uri_;
};

class TQAPIResponseNode : public TQAPIResponseObject, public NodeWithFields {
public:
    explicit TQAPIResponseNode(const nlohmann::json& object);

    std::string uri() const override { return TQAPIResponseObject::uri(); }
};

// A folder node. The child count is never read from the reply; its owner sets
// it when it knows it.
class TQAPIResponseFolderNode final : public TQAPIResponseNode, public FolderNode {
public:
    explicit TQAPIResponseFolderNode(const nlohmann::json& object) : TQAPIResponseNode(object) {}
    std::optional<int> childCount() const override { return childCount_; }
    void setChildCount(std::optional<int> count) { childCount_ = count; }

private:
    std::optional<int> childCount_;
};

class TQAPIResponseAlbum final : public TQAPIResponseObject, public Album {
public:
    explicit TQAPIResponseAlbum(const nlohmann::json& object);
    std::optional<int> imageCount() const override { return imageCount_; }
    std::string uri() const override { return TQAPIResponseObject::uri(); }

private:
    std::optional<int> imageCount_;
};

// An album node requested with its album as an inline expansion: the album
// object sits at "Uris" -> "Album" -> "Album".
class TQAPIResponseAlbumNode final : public TQAPIResponseNode, public AlbumNode {
public:
    explicit TQAPIResponseAlbumNode(const nlohmann::json& object);
    const Album& album() const override { return *album_; }
    std::string uri() const override { return TQAPIResponseNode::uri(); }

private:
    std::shared_ptr<const TQAPIResponseAlbum> album_;
};

template <typename T>
std::shared_ptr<T> TQAPIResponseObject::decode(const nlohmann::json& jsonDictionary) {
    try {
        return std::make_shared<T>(jsonDictionary);
    } catch (const std::exception&) {
        logDictionaryFailure(jsonDictionary);
        return nullptr;
    }
}

template <typename T>
std::shared_ptr<T> TQAPIResponseObject::decode(std::string_view jsonData) {
    try {
        return std::make_shared<T>(nlohmann::json::parse(jsonData));
    } catch (const std::exception&) {
        logDataFailure(jsonData);
        return nullptr;
    }
}

}  // namespace tolvane
