#pragma once
// Why a watched folder cannot be used. Each reason but a read error has a
// message key of the application's string table; a read error shows the
// underlying error's own description. Thrown by the watched-folder manager
// when a folder is refused, and kept by a folder while it is unusable.

#include <exception>
#include <optional>
#include <string>
#include <system_error>

namespace tolvane {

class FolderError : public std::exception {
public:
    // Declaration order is the order the reasons are listed in.
    enum class Kind {
        readError,                   // a listing or read of the folder failed
        alreadyExists,               // the folder is already watched
        childOfExistingParent,       // it lies inside a watched folder
        maxDepthExceeded,            // its tree is deeper than a scan follows
        openError,                   // declared for display only
        securityScopeBookmarkError,  // declared for display only
        notAttached,                 // its volume is not mounted
    };

    // `description` overrides the underlying error's message when the reader
    // has a better one (for example with the path that failed).
    static FolderError readError(std::error_code underlying, std::string description = {});
    static FolderError alreadyExists() { return FolderError(Kind::alreadyExists); }
    static FolderError childOfExistingParent() { return FolderError(Kind::childOfExistingParent); }
    static FolderError maxDepthExceeded() { return FolderError(Kind::maxDepthExceeded); }
    static FolderError openError() { return FolderError(Kind::openError); }
    static FolderError securityScopeBookmarkError() { return FolderError(Kind::securityScopeBookmarkError); }
    static FolderError notAttached() { return FolderError(Kind::notAttached); }

    Kind kind() const { return kind_; }
    // Only a read error carries one.
    std::error_code underlying() const { return underlying_; }

    // "folder_already_exists", "child_of_existing_parent",
    // "folder_depth_exceeds_max", "open_error", "security_scope_error",
    // "not_mounted_error"; none for a read error.
    std::optional<std::string> localizationKey() const;
    // The localised text of the key (the key itself when the table lacks
    // it), or the underlying error's description for a read error.
    std::string errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    // Same reason; read errors also compare their underlying error.
    bool operator==(const FolderError& other) const {
        return kind_ == other.kind_ && underlying_ == other.underlying_;
    }

private:
    explicit FolderError(Kind kind);

    Kind kind_;
    std::error_code underlying_;
    std::string description_;
};

}  // namespace tolvane
