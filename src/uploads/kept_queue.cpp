/*
 * Stores, reads and removes one settings record, under a single key, that names an account and the
 * identifiers of its refused rows. keepQueue writes the record through setSoon, keptQueue reads it
 * back and accepts only the expected shape, and forgetKeptQueue removes it. Both writing and
 * reading stop at kMostKeptRefusedRows rows.
 */
#include "uploads/kept_queue.h"

namespace tolvane {

namespace {
constexpr const char* kKeptQueueKey = "UploadManager.queueKeptAfterRefusedSignIn";
}  // namespace

bool keepQueue(UserDefaults& defaults, const KeptQueue& kept) {
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& row : kept.refusedRows) {
        // The check comes before the push, so at most kMostKeptRefusedRows rows are written, and a
        // longer list keeps its first ones in order.
        if (rows.size() == kMostKeptRefusedRows) break;
        rows.push_back(row);
    }
    // The result is setSoon's own answer, so false means the record was not taken.
    return defaults.setSoon(kKeptQueueKey, {{"account", kept.account}, {"refusedRows", std::move(rows)}});
}

std::optional<KeptQueue> keptQueue(const UserDefaults& defaults) {
    // The settings file is outside input: only the expected shape counts.
    const auto stored = defaults.object(kKeptQueueKey);
    if (!stored.is_object()) return std::nullopt;
    const auto account = stored.find("account");
    // A missing, non-string or empty account makes the whole record count as absent, even if rows
    // were stored.
    if (account == stored.end() || !account->is_string() || account->get<std::string>().empty()) return std::nullopt;
    KeptQueue kept;
    kept.account = account->get<std::string>();
    // A missing or non-array refusedRows still gives a record, with the account and no rows.
    if (const auto rows = stored.find("refusedRows"); rows != stored.end() && rows->is_array()) {
        for (const auto& row : *rows) {
            if (kept.refusedRows.size() == kMostKeptRefusedRows) break;
            // Entries that are not strings are skipped and do not count toward the cap.
            if (row.is_string()) kept.refusedRows.push_back(row.get<std::string>());
        }
    }
    return kept;
}

void forgetKeptQueue(UserDefaults& defaults) { defaults.removeSoon(kKeptQueueKey); }

}  // namespace tolvane
