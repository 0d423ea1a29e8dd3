/*
 * Builds refresh errors: each public form delegates to the private constructor with its source and
 * message, then records the user-manager or preset reason.
 */
#include "store/account/user_data_refresh_error.h"

namespace tolvane {

UserDataRefreshError::UserDataRefreshError(Source source, const std::string& what)
    : std::runtime_error(what), source_(source) {}

UserDataRefreshError::UserDataRefreshError(UserManagerError error)
    : UserDataRefreshError(Source::user, "user data refresh failed") {
    userError_ = error;
}

UserDataRefreshError::UserDataRefreshError(GalleryPresetError error)
    : UserDataRefreshError(Source::presets, "gallery presets could not be loaded") {
    presetError_ = error;
}

// The store form keeps the caller's message as what().
UserDataRefreshError UserDataRefreshError::store(const std::string& message) {
    return UserDataRefreshError(Source::store, message);
}

}  // namespace tolvane
