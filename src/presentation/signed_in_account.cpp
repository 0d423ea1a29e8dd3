/*
 * Reads the current user's row inside the context's performAndWait and turns it into the
 * preferences' account summary. A missing id, a missing row and a StoreError all end as nothing,
 * and the same error is logged.
 */
#include "presentation/signed_in_account.h"

#include "core/logging/log_system.h"
#include "core/logging/tn_logger.h"
#include "store/account/authenticated_user_manager.h"
#include "store/entities/user_entity.h"
#include "store/stack/store_error.h"

namespace tolvane {

std::optional<AccountSummary> signedInAccount(const AuthenticatedUserManager& users, TNManagedObjectContext& context) {
    std::optional<AccountSummary> account;
    if (const auto id = users.currentUserObjectID()) {
        try {
            account = context.performAndWait([&]() -> std::optional<AccountSummary> {
                const auto user = context.existing<UserEntity>(*id);
                if (!user) return std::nullopt;
                return AccountSummary{user->name(), user->username(), user->webUri(), user->bioImageURL()};
            });
        } catch (const StoreError&) {
            // A store error is treated like a missing row, so the caller gets nothing instead of
            // an exception.
            account.reset();
        }
    }
    if (!account) TNLogger::shared().error(LogSystem::app, "No user found?");
    return account;
}

}  // namespace tolvane
