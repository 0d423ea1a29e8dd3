/*
 * Reads the signed-in user from the store: no data manager or no current user row gives nothing,
 * else that row's object identifier.
 */
#include "autoupload/signed_in_user_source.h"

#include "store/entities/user_entity.h"

namespace tolvane {

std::optional<ObjectID> StoredSignedInUser::currentUserObjectID() const {
    if (!dataManager_) return std::nullopt;
    auto context = dataManager_->readOnly();
    auto user = UserEntity::current(*context);
    if (!user) return std::nullopt;
    return context->performAndWait([&] { return user->objectID(); });
}

}  // namespace tolvane
