#pragma once
// Why a refresh of the signed-in account's data ended without saving: the
// user manager's own reasons, a gallery-preset load that failed, or the
// store's error. Thrown inside the refresh, handed to its completion.

#include <stdexcept>
#include <string>
#include <variant>

#include "api/presets/gallery_preset_manager.h"
#include "store/entities/user_entity.h"

namespace tolvane {

class UserDataRefreshError : public std::runtime_error {
public:
    enum class Source { user, presets, store };

    explicit UserDataRefreshError(UserManagerError error);
    explicit UserDataRefreshError(GalleryPresetError error);
    // A store failure, with the store's message.
    static UserDataRefreshError store(const std::string& message);

    Source source() const { return source_; }
    // Meaningful for Source::user and Source::presets respectively.
    UserManagerError userError() const { return userError_; }
    GalleryPresetError presetError() const { return presetError_; }

private:
    UserDataRefreshError(Source source, const std::string& what);
    Source source_;
    UserManagerError userError_ = UserManagerError::unknown;
    GalleryPresetError presetError_ = GalleryPresetError::internalError;
};

}  // namespace tolvane
