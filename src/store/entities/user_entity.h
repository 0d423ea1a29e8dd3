#pragma once
// The signed-in account, stored as one row, plus the account-status and
// error vocabularies of signing in and of refreshing the account's data.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/tq_api_response.h"
#include "store/entities/uri_entity.h"
#include "store/stack/object_id.h"

namespace tolvane {

enum class AccountStatus { active, pastDue, suspended, closed, unavailable, unknown };
// "Active", "PastDue", "Suspended", "Closed", "NotAvailable", "Unknown".
std::string_view rawValue(AccountStatus status);
// Exactly one of the six texts (case-sensitive), else nothing.
std::optional<AccountStatus> accountStatusFromRawValue(std::string_view text);
// The case's own name ("unavailable"), as the log shows it.
std::string_view caseName(AccountStatus status);

// Why a sign-in was refused.
enum class TNUserError {
    legacyUser,
    userNotFound,
    undefined,
    oneTimePasswordRequired,
    invalidOneTimePassword,
    invalidCredentials,
    invalidUser,
    invalidPassword,
    suspendedUser,
    expiredUser,
};

// Why a refresh of the account's data failed.
enum class UserManagerError { networkTimeout, apiError, notLoggedIn, unknown };

// What the store takes from the service's user record.
struct UserRecordValues {
    std::string uri;
    std::optional<std::string> username;
    std::optional<std::string> rootUri;
    std::optional<std::string> webUri;
    std::optional<std::string> refTag;
    std::optional<std::string> accountStatus;
    std::optional<bool> isTrial;
    std::optional<std::string> bioImageURL;    // the biography image's thumbnail address
    std::optional<std::string> coverImageURL;  // the cover image's thumbnail address
};

class UserEntity final : public URIEntity {
public:
    struct Attribute {
        enum : std::size_t {
            uri,
            authenticated,
            username,
            name,
            rootNodeUri,
            status,
            isTrial,
            assistant,
            identityID,
            webUri,
            bioImageURL,
            coverImageURL,
            refTag,
        };
    };
    static const EntityDescription& entityDescription();
    static constexpr const char* entityName = "UserEntity";

    bool authenticated() const { return boolean(Attribute::authenticated); }
    void setAuthenticated(bool value) { setBoolean(Attribute::authenticated, value); }
    std::string username() const { return text(Attribute::username); }
    void setUsername(const std::string& value) { setText(Attribute::username, value); }
    std::optional<std::string> name() const { return optionalText(Attribute::name); }
    void setName(std::optional<std::string> value) { setText(Attribute::name, std::move(value)); }
    std::optional<std::string> rootNodeUri() const { return optionalText(Attribute::rootNodeUri); }
    void setRootNodeUri(std::optional<std::string> value) { setText(Attribute::rootNodeUri, std::move(value)); }
    std::string status() const { return text(Attribute::status); }
    void setStatus(const std::string& value) { setText(Attribute::status, value); }
    bool isTrial() const { return boolean(Attribute::isTrial); }
    void setIsTrial(bool value) { setBoolean(Attribute::isTrial, value); }
    bool assistant() const { return boolean(Attribute::assistant); }
    void setAssistant(bool value) { setBoolean(Attribute::assistant, value); }
    std::optional<std::string> identityID() const { return optionalText(Attribute::identityID); }
    void setIdentityID(std::optional<std::string> value) { setText(Attribute::identityID, std::move(value)); }
    std::optional<std::string> webUri() const { return optionalText(Attribute::webUri); }
    void setWebUri(std::optional<std::string> value) { setText(Attribute::webUri, std::move(value)); }
    std::optional<std::string> bioImageURL() const { return optionalText(Attribute::bioImageURL); }
    void setBioImageURL(std::optional<std::string> value) { setText(Attribute::bioImageURL, std::move(value)); }
    std::optional<std::string> coverImageURL() const { return optionalText(Attribute::coverImageURL); }
    void setCoverImageURL(std::optional<std::string> value) { setText(Attribute::coverImageURL, std::move(value)); }
    std::string refTag() const { return text(Attribute::refTag); }
    void setRefTag(const std::string& value) { setText(Attribute::refTag, value); }

    // Copies the record's user name, root node uri, image addresses, web
    // address, referral tag, status and trial flag. A value the record lacks
    // keeps what is stored, except the optional addresses, which follow the
    // record (absent clears them).
    void update(const UserRecordValues& record);

    // The row of the record's uri, updated, or a new one; then saves. A
    // failed save is logged and reported by `saved`. Runs on the context's
    // executor.
    static std::shared_ptr<UserEntity> createOrUpdate(const UserRecordValues& record, TNManagedObjectContext& context,
                                                      bool* saved = nullptr);

    // The stored user row (a signed-in one before any other), when an access
    // token is stored; nothing without a token, or when the read fails. Enters the
    // context itself; any thread.
    static std::shared_ptr<UserEntity> current(TNManagedObjectContext& context);

    using AuthorizedUserCompletion = std::function<void(std::optional<ObjectID>, std::optional<TNUserError>)>;
    // Stores the account of an authorised-user reply. Refuses legacy
    // accounts (no "Uris.CoverImage") and accounts past due (expiredUser),
    // suspended (suspendedUser) or closed (invalidUser); otherwise stores or
    // updates the user row in `mainContext` (the shared stack's main context
    // when none is given), marks it authenticated, unmarks every other row,
    // all in one save. The completion runs once, on the calling thread,
    // before this returns, with the row's permanent id only when the save
    // succeeded: a failed save is logged and reported as `undefined`, and
    // the sign-in's changes are undone (a new row dropped, the others keep
    // their stored values), so no later save of the context stores them.
    // Must not run on a thread that the main queue waits for.
    static void handleAuthorizedUserResponse(const TQAPIResponse& response, const AuthorizedUserCompletion& completion,
                                             TNManagedObjectContext* mainContext = nullptr);
};

}  // namespace tolvane
