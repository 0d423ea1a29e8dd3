#pragma once
// Where an upload goes, and what it sends.
//
// UploadDestination names the target; an UploadDestinationProvider hands it
// over only when the upload starts, so a gallery that an earlier operation
// is still creating can be named in advance (NodeUploadDestination reads the
// node that operation produced).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/model/node_protocols.h"

namespace tolvane {

enum class SystemAlbumType { bio };
// "Bio" (capital B) only.
std::optional<SystemAlbumType> systemAlbumTypeFromRaw(std::string_view raw);
inline constexpr const char* rawValue(SystemAlbumType) { return "Bio"; }

struct UploadDestination {
    enum class Kind { album, node, image, systemAlbum };
    Kind kind = Kind::node;
    std::string uri;                 // album, node, image (empty: refused when the request is built)
    bool allowEntanglement = true;   // album
    SystemAlbumType systemAlbumType = SystemAlbumType::bio;

    static UploadDestination album(std::string uri, bool allowEntanglement) {
        return {Kind::album, std::move(uri), allowEntanglement, SystemAlbumType::bio};
    }
    static UploadDestination node(std::string uri) { return {Kind::node, std::move(uri), true, SystemAlbumType::bio}; }
    // The upload replaces that image.
    static UploadDestination image(std::string uri) { return {Kind::image, std::move(uri), true, SystemAlbumType::bio}; }
    static UploadDestination systemAlbum(SystemAlbumType type) { return {Kind::systemAlbum, {}, true, type}; }

    friend bool operator==(const UploadDestination&, const UploadDestination&) = default;
};

class UploadDestinationProvider {
public:
    virtual ~UploadDestinationProvider() = default;
    // Nothing: there is no destination (yet).
    virtual std::optional<UploadDestination> uploadDestination() const = 0;
};

// A destination known up front.
class FixedUploadDestination final : public UploadDestinationProvider {
public:
    explicit FixedUploadDestination(UploadDestination destination) : destination_(std::move(destination)) {}
    std::optional<UploadDestination> uploadDestination() const override { return destination_; }

private:
    UploadDestination destination_;
};

// The node an earlier step (the gallery creation) produced: node(its URI)
// once it has one, nothing while it has none or failed.
class NodeUploadDestination final : public UploadDestinationProvider {
public:
    explicit NodeUploadDestination(std::shared_ptr<NodeProvider> provider) : provider_(std::move(provider)) {}
    std::optional<UploadDestination> uploadDestination() const override;

private:
    std::shared_ptr<NodeProvider> provider_;
};

// What an upload sends: bytes in memory or a file streamed from disk.
using UploadContentType = std::variant<std::vector<std::uint8_t>, std::filesystem::path>;

}  // namespace tolvane
