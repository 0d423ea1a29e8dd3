/*
 * Reads a folder's direct sub-folders and galleries through the inverse of their parent
 * relationship, and orders them for display: sub-folders first, then galleries, each group sorted
 * by its NFC-composed UTF-8 name compared byte by byte. update copies a node's privacy, web
 * address and name onto the folder.
 */
#include "store/entities/folder.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "store/entities/upload_album_entity.h"

namespace tolvane {

namespace {
// The canonically composed form; UTF-8 byte order then equals the order of
// Unicode scalar values.
std::string composed(const std::optional<std::string>& name) {
    // A missing name and an empty one get the same key. When ICU reports a failure the raw name
    // becomes the key, so an uncomposed name can then sort apart from its composed spelling.
    if (!name || name->empty()) return {};
    UErrorCode status = U_ZERO_ERROR;
    const auto* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return *name;
    const auto text = icu::UnicodeString::fromUTF8(*name);
    const auto normalized = nfc->normalize(text, status);
    if (U_FAILURE(status)) return *name;
    std::string result;
    normalized.toUTF8String(result);
    return result;
}

template <typename T>
void sortByName(std::vector<std::shared_ptr<T>>& rows) {
    // Each key is computed once per row, not in every comparison. Example: names b, B, a sort as
    // B, a, b, because uppercase letters come first in byte order. stable_sort keeps rows with
    // equal keys in the order they arrived.
    std::vector<std::pair<std::string, std::shared_ptr<T>>> keyed;
    keyed.reserve(rows.size());
    for (auto& row : rows) keyed.emplace_back(composed(row->name()), std::move(row));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // The moved-from entries are now null pointers, so they are dropped before the sorted rows go
    // back.
    rows.clear();
    for (auto& [key, row] : keyed) rows.push_back(std::move(row));
}
}  // namespace

std::vector<std::shared_ptr<Folder>> Folder::folders() const { return inverse<Folder>(Folder::Attribute::parent); }

std::vector<std::shared_ptr<UploadAlbumEntity>> Folder::galleries() const {
    return inverse<UploadAlbumEntity>(UploadAlbumEntity::Attribute::parent);
}

std::vector<std::shared_ptr<URIEntity>> Folder::children() const { return orderedChildren(folders(), galleries()); }

std::vector<std::shared_ptr<URIEntity>> Folder::orderedChildren(std::vector<std::shared_ptr<Folder>> subfolders,
                                                                std::vector<std::shared_ptr<UploadAlbumEntity>> albums) {
    sortByName(subfolders);
    sortByName(albums);
    std::vector<std::shared_ptr<URIEntity>> result;
    result.reserve(subfolders.size() + albums.size());
    for (auto& folder : subfolders) result.push_back(std::move(folder));
    for (auto& album : albums) result.push_back(std::move(album));
    return result;
}

void Folder::update(const Node& node) {
    const auto level = node.privacyLevel().value_or(NodePrivacyLevel::public_);
    setRawPrivacyLevel(static_cast<std::int16_t>(level));
    setWebUri(node.webUri());
    setName(node.name());
}

}  // namespace tolvane
