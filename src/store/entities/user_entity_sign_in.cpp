#include <memory>
#include <string>
#include <vector>

#include "core/logging/tn_logger.h"
#include "store/entities/user_entity.h"
#include "store/entities/user_record_reading.h"
#include "platform/json_key_path.h"
#include "store/stack/data_manager.h"

namespace tolvane {

void UserEntity::handleAuthorizedUserResponse(const TQAPIResponse& response,
                                              const AuthorizedUserCompletion& completion,
                                              TNManagedObjectContext* mainContext) {
    const auto& json = response.json();
    if (!json || response.error()) {
        TNLogger::shared().error(DefaultLogs::global, "unexpected failure at attempt to fetch authorized user: {}",
                                 response.error() ? std::string(description(response.error()->type())) : std::string("nil"));
        completion(std::nullopt, std::nullopt);
        return;
    }
    const auto* user = jsonAtKeyPath(*json, {"Response", "User"});
    std::optional<UserRecordValues> record;
    if (user != nullptr && user->is_object()) record = readUserRecord(*user);
    if (!record) {
        TNLogger::shared().error(DefaultLogs::global, "fetchAuthorizedUser: unexpected data: {}",
                                 json->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        completion(std::nullopt, TNUserError::undefined);
        return;
    }
    const auto* cover = jsonAtKeyPath(*user, {"Uris", "CoverImage"});
    if (cover == nullptr) {
        completion(std::nullopt, TNUserError::legacyUser);
        return;
    }
    if (record->accountStatus) {
        if (const auto status = accountStatusFromRawValue(*record->accountStatus);
            status && *status != AccountStatus::active) {
            switch (*status) {
                case AccountStatus::pastDue:
                    completion(std::nullopt, TNUserError::expiredUser);
                    return;
                case AccountStatus::suspended:
                    completion(std::nullopt, TNUserError::suspendedUser);
                    return;
                case AccountStatus::closed:
                    completion(std::nullopt, TNUserError::invalidUser);
                    return;
                default:
                    TNLogger::shared().error(DefaultLogs::global, "Unhandled invalid account status: {}",
                                             caseName(*status));
                    completion(std::nullopt, std::nullopt);
                    return;
            }
        }
    }

    std::shared_ptr<TNManagedObjectContext> owned;
    if (mainContext == nullptr) {
        owned = DataManager::shared().mainContext();
        mainContext = owned.get();
    }
    auto& context = *mainContext;
    const auto stored = context.performAndWait([&]() -> std::optional<ObjectID> {
        // The row, its mark and the unmarking of every other row are stored
        // in one save, so they are stored together or not at all; whatever
        // the sign-in changed is undone when that save fails, so no later
        // save of this context stores any of it.
        std::shared_ptr<UserEntity> row;
        std::vector<std::shared_ptr<UserEntity>> unmarked;
        const auto undo = [&] {
            try {
                for (const auto& other : unmarked) context.refreshObject(other);
                if (row) context.refreshObject(row);
            } catch (const std::exception& error) {
                TNLogger::shared().error(DefaultLogs::global, "Couldn't undo a sign-in that was not stored: {}",
                                         error.what());
            }
        };
        try {
            row = URIEntity::fetchOrCreate<UserEntity>(record->uri, true, context);
            if (!row) {
                TNLogger::shared().error(DefaultLogs::global, "User should not be nil here");
                return std::nullopt;
            }
            row->update(*record);
            row->setAuthenticated(true);
            // Only this account is signed in now: a row another account left
            // marked (a sign-out whose save failed) is unmarked in the same
            // save, so it can never be taken for the signed-in user.
            FetchRequest marked(entityDescription());
            marked.whereBool(Attribute::authenticated, true);
            for (const auto& other : context.fetch<UserEntity>(marked)) {
                if (other == row) continue;
                other->setAuthenticated(false);
                unmarked.push_back(other);
            }
        } catch (const std::exception& error) {
            TNLogger::shared().error(DefaultLogs::global, "Couldn't read the stored users: {}", error.what());
            undo();
            return std::nullopt;
        }
        // The id goes out only once the row is stored: a temporary id would
        // resolve nowhere else, and the next sign-in check would find no user.
        if (!DataManager::saveContextIfNeeded(context, true)) {
            undo();
            return std::nullopt;
        }
        return row->objectID();
    });
    if (stored) {
        completion(stored, std::nullopt);
    } else {
        completion(std::nullopt, TNUserError::undefined);
    }
}

}  // namespace tolvane
