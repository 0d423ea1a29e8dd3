/*
 * Builds and parses the text tag "UploadManager#<rowKey>" that marks one manual row's operations,
 * and maps the two context keys to and from their texts. uploadRowKeyOfTag first requires
 * isManualUploadTag, which looks only at the text before the first "#", then reads the rest as the
 * key.
 */
#include "uploads/upload_operation_tag.h"

#include <charconv>

namespace tolvane {

std::string_view rawValue(ContextKey key) {
    return key == ContextKey::identifier ? "identifier" : "uploadObjectID";
}

std::optional<ContextKey> contextKeyFromRawValue(std::string_view text) {
    if (text == "identifier") return ContextKey::identifier;
    if (text == "uploadObjectID") return ContextKey::uploadObjectID;
    return std::nullopt;
}

OperationInfo manualUploadTag(std::int64_t rowKey) {
    return std::string(manualUploadIdentifier) + "#" + std::to_string(rowKey);
}

namespace {
// Null when the tag holds no text, which every caller below treats as not a manual tag.
const std::string* tagText(const OperationInfo& info) { return std::get_if<std::string>(&info); }
}  // namespace

bool isManualUploadTag(const OperationInfo& info) {
    const std::string* text = tagText(info);
    if (!text) return false;
    const std::string_view view(*text);
    // With no "#", find gives npos and the whole text is compared, so a bare "UploadManager" still
    // counts as manual.
    return view.substr(0, view.find('#')) == manualUploadIdentifier;
}

std::optional<std::int64_t> uploadRowKeyOfTag(const OperationInfo& info) {
    if (!isManualUploadTag(info)) return std::nullopt;
    const std::string& text = *tagText(info);
    const auto hash = text.find('#');
    if (hash == std::string::npos) return std::nullopt;
    std::int64_t key = 0;
    const char* begin = text.data() + hash + 1;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(begin, end, key);
    // The whole rest must parse: "UploadManager#42" gives 42, while "UploadManager#" or
    // "UploadManager#42x" give none.
    if (error != std::errc() || stop != end || begin == end) return std::nullopt;
    return key;
}

}  // namespace tolvane
