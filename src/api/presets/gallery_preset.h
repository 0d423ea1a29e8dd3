#pragma once
// One album template of the service as the gallery-creation form offers it:
// a named set of settings (privacy, downloads, watermark, printing) that a
// new gallery can start from.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "api/model/node_enums.h"

namespace tolvane {

class GalleryPreset {
public:
    // A preset with every setting at its most restrictive value.
    GalleryPreset(std::string uri, std::string title);

    // A preset from one template object of the service; nothing when the
    // object lacks a string "Uri" or a string "Name".
    static std::optional<GalleryPreset> fromDictionary(const nlohmann::json& dictionary);

    const std::string& uri() const { return uri_; }
    const std::string& title() const { return title_; }

    bool isDefault = false;
    NodePrivacyLevel privacy = NodePrivacyLevel::private_;
    bool allowDownload = false;
    bool applyWatermark = false;
    std::optional<std::string> waterMarkURI;
    bool printable = false;

    // Two presets are the same offer when they point at the same template
    // with the same privacy and download setting; names and the rest do not
    // take part.
    friend bool operator==(const GalleryPreset& a, const GalleryPreset& b) {
        return a.uri_ == b.uri_ && a.allowDownload == b.allowDownload && a.privacy == b.privacy;
    }

private:
    std::string uri_;
    std::string title_;
};

}  // namespace tolvane
