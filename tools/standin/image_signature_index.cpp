// The duplicate check's look-up of stored images: see image_signature_index.h.
#include "standin/image_signature_index.h"

namespace tolvane::standin {

// Indexing the map default-constructs an empty Album for a new id and leaves an existing one
// untouched, so a repeated call changes nothing.
void ImageSignatureIndex::addAlbum(const std::string& nodeID) { albums_[nodeID]; }

void ImageSignatureIndex::addImage(const std::string& nodeID, StandinImage image) {
    Album& album = albums_[nodeID];
    // The position is read before the push_back, so it is the index the image is about to take;
    // images with the same MD5 and name append to one list in the order they were added.
    album.bySignature[{image.md5, image.fileName}].push_back(album.images.size());
    album.images.push_back(std::move(image));
}

bool ImageSignatureIndex::hasAlbum(const std::string& nodeID) const { return albums_.count(nodeID) > 0; }

void ImageSignatureIndex::collect(const Album& album, const Signature& signature,
                                  std::vector<const StandinImage*>& found) {
    const auto positions = album.bySignature.find(signature);
    if (positions == album.bySignature.end()) return;
    // The pointers point into the album's vector, so a later addImage to the same gallery can move
    // the images they point to.
    for (const std::size_t at : positions->second) found.push_back(&album.images[at]);
}

std::vector<const StandinImage*> ImageSignatureIndex::matches(const std::optional<std::string>& nodeID,
                                                              const std::string& md5,
                                                              const std::string& fileName) const {
    std::vector<const StandinImage*> found;
    const Signature signature{md5, fileName};
    if (nodeID) {
        // A named gallery that is not known gives an empty result; it does not fall back to
        // searching every gallery.
        if (const auto album = albums_.find(*nodeID); album != albums_.end()) collect(album->second, signature, found);
        return found;
    }
    for (const auto& [id, album] : albums_) collect(album, signature, found);
    return found;
}

}  // namespace tolvane::standin
