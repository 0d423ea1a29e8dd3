/*
 * Builds folder errors with their shown text fixed at construction. A reason with a key takes the
 * localised text of that key; a read error takes the caller's description or, when that is empty,
 * the underlying error code's message.
 */
#include "uploads/folder_error.h"

#include "core/string_helpers.h"

namespace tolvane {

FolderError::FolderError(Kind kind) : kind_(kind) {
    if (auto key = localizationKey()) description_ = localized(*key);
}

FolderError FolderError::readError(std::error_code underlying, std::string description) {
    FolderError error(Kind::readError);
    error.underlying_ = underlying;
    // An empty description falls back to `underlying.message()`.
    error.description_ = description.empty() ? underlying.message() : std::move(description);
    return error;
}

std::optional<std::string> FolderError::localizationKey() const {
    switch (kind_) {
        case Kind::readError: return std::nullopt;
        case Kind::alreadyExists: return "folder_already_exists";
        case Kind::childOfExistingParent: return "child_of_existing_parent";
        case Kind::maxDepthExceeded: return "folder_depth_exceeds_max";
        case Kind::openError: return "open_error";
        case Kind::securityScopeBookmarkError: return "security_scope_error";
        case Kind::notAttached: return "not_mounted_error";
    }
    // Reached only for a value outside the listed kinds.
    return std::nullopt;
}

}  // namespace tolvane
