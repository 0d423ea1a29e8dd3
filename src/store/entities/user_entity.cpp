/*
 * Keeps a single table that maps AccountStatus values to their stored texts and log names, and
 * reads and writes the user row. Updating copies a service record's fields; createOrUpdate finds
 * or creates the row, updates it, then saves and reports the save's result. current returns a user
 * only while an access token is stored, and prefers a row marked as signed in.
 */
#include "store/entities/user_entity.h"

#include <array>

#include "api/tq_api_stored_token.h"
#include "core/logging/tn_logger.h"
#include "store/stack/data_manager.h"

namespace tolvane {

namespace {
struct StatusName {
    AccountStatus status;
    std::string_view raw;
    std::string_view caseName;
};
// Each status appears once, so each lookup below returns the first and only match.
constexpr std::array<StatusName, 6> kStatuses{{
    {AccountStatus::active, "Active", "active"},
    {AccountStatus::pastDue, "PastDue", "pastDue"},
    {AccountStatus::suspended, "Suspended", "suspended"},
    {AccountStatus::closed, "Closed", "closed"},
    {AccountStatus::unavailable, "NotAvailable", "unavailable"},
    {AccountStatus::unknown, "Unknown", "unknown"},
}};
}  // namespace

std::string_view rawValue(AccountStatus status) {
    for (const auto& entry : kStatuses) {
        if (entry.status == status) return entry.raw;
    }
    // Reached only for a value the table lacks; the result is then an empty view.
    return {};
}

std::optional<AccountStatus> accountStatusFromRawValue(std::string_view text) {
    for (const auto& entry : kStatuses) {
        // Comparison is exact and case-sensitive, so "active" matches nothing.
        if (entry.raw == text) return entry.status;
    }
    return std::nullopt;
}

std::string_view caseName(AccountStatus status) {
    for (const auto& entry : kStatuses) {
        if (entry.status == status) return entry.caseName;
    }
    return {};
}

void UserEntity::update(const UserRecordValues& record) {
    // Setters write only what differs, so a repeated sign-in with the same
    // account changes only what changed on the service.
    if (record.username) setUsername(*record.username);
    if (record.rootUri) setRootNodeUri(record.rootUri);
    // These three are written even when absent, so a record without them clears the stored values.
    setBioImageURL(record.bioImageURL);
    setCoverImageURL(record.coverImageURL);
    setWebUri(record.webUri);
    if (record.refTag) setRefTag(*record.refTag);
    // The status text is stored as received; it is not checked against the table here.
    if (record.accountStatus) setStatus(*record.accountStatus);
    if (record.isTrial) setIsTrial(*record.isTrial);
}

std::shared_ptr<UserEntity> UserEntity::createOrUpdate(const UserRecordValues& record, TNManagedObjectContext& context,
                                                       bool* saved) {
    // With create set, a failed read yields a new row instead of nothing.
    auto user = URIEntity::fetchOrCreate<UserEntity>(record.uri, true, context);
    if (!user) {
        TNLogger::shared().error(DefaultLogs::global, "User should not be nil here");
        // A missing row also reports the save as failed.
        if (saved != nullptr) *saved = false;
        return nullptr;
    }
    user->update(record);
    // The row is returned whether or not the save succeeded; only `saved` carries the outcome.
    const bool ok = DataManager::saveContextIfNeeded(context, true);
    if (saved != nullptr) *saved = ok;
    return user;
}

std::shared_ptr<UserEntity> UserEntity::current(TNManagedObjectContext& context) {
    // The token is checked before entering the context, so without one the store is never read.
    if (!TQAPI::storedToken()) return nullptr;
    return context.performAndWait([&]() -> std::shared_ptr<UserEntity> {
        try {
            // A signed-in row first: an unmarked row of an earlier account
            // must not lend its name to this one.
            FetchRequest request(entityDescription());
            // Sorting authenticated descending puts a signed-in row first; with none signed in,
            // the single row returned is some unmarked row.
            request.sortedBy(Attribute::authenticated, false).limitedTo(1);
            auto rows = context.fetch<UserEntity>(request);
            if (!rows.empty()) return rows.front();
        } catch (const std::exception&) {
            // A failed read counts as no user.
        }
        return nullptr;
    });
}

}  // namespace tolvane
