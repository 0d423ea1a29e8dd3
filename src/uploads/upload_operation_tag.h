#pragma once
// The tag that marks the duplicate check and the upload of one manual row on
// the scheduler, so that the manager can find, cancel and attribute them.
// The scheduler compares tags as plain values, so the tag is one text:
// "UploadManager" (the identifier entry), then "#" and the row's stored key
// (the object identifier entry). Automatic uploads use a tag of their own
// and never match.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "transport/operation/network_operation.h"

namespace tolvane {

// The keys of the tag, with their texts.
enum class ContextKey { identifier, uploadObjectID };
std::string_view rawValue(ContextKey key);                      // "identifier", "uploadObjectID"
std::optional<ContextKey> contextKeyFromRawValue(std::string_view text);  // only those two texts

inline constexpr std::string_view manualUploadIdentifier = "UploadManager";

// The tag of the row whose stored key is `rowKey`.
OperationInfo manualUploadTag(std::int64_t rowKey);

// Whether the tag's identifier entry is "UploadManager".
bool isManualUploadTag(const OperationInfo& info);
// The row key of a manual tag; none for any other tag.
std::optional<std::int64_t> uploadRowKeyOfTag(const OperationInfo& info);

}  // namespace tolvane
