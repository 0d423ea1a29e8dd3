#pragma once
// The images of the stand-in's galleries as the duplicate check searches
// them: by gallery, then by MD5 and file name together. A check asks for one
// file and finds its matches at once, however many images a gallery holds;
// a scan of every image per check, under the area's one lock, made each
// check (and each upload that stores its image) wait longer the more files
// a long queue had already sent.
//
// Matches come in the order the images were added, gallery by gallery in
// the order of their node ids when no gallery is named.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "standin/routes_duplicates_presets.h"

namespace tolvane::standin {

class ImageSignatureIndex {
public:
    // Makes the gallery known (empty when new).
    void addAlbum(const std::string& nodeID);
    // Adds an image to a gallery (made when new).
    void addImage(const std::string& nodeID, StandinImage image);
    bool hasAlbum(const std::string& nodeID) const;

    // The images of `nodeID` (every gallery when none) with this MD5 and
    // file name.
    std::vector<const StandinImage*> matches(const std::optional<std::string>& nodeID, const std::string& md5,
                                             const std::string& fileName) const;

private:
    using Signature = std::pair<std::string, std::string>;  // MD5, file name
    struct Album {
        std::vector<StandinImage> images;
        std::map<Signature, std::vector<std::size_t>> bySignature;  // positions in `images`
    };
    static void collect(const Album& album, const Signature& signature, std::vector<const StandinImage*>& found);

    std::map<std::string, Album> albums_;
};

}  // namespace tolvane::standin
