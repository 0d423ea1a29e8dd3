/*
 * Checks shouldOfferStorageProduct, which offers the storage product only when no window sheet is
 * up, it has not been shown this run, the user has not suppressed it, the account is known not to
 * store RAW and some watched folder is known to hold RAW.
 */
#include "presentation/storage_offer_policy.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(StorageOfferPolicy, OfferedOnlyToAKnownNonRawAccountWithRawInAWatchedFolder) {
    // This baseline is offered. Its watched folders are one known not to hold RAW, one not yet
    // known and one known to hold RAW, so a single known RAW folder is enough.
    const StorageOfferInputs offered{false, false, false, false, {false, std::nullopt, true}};
    EXPECT_TRUE(shouldOfferStorageProduct(offered));

    struct Case {
        const char* what;
        void (*change)(StorageOfferInputs&);
    };
    const Case refusals[] = {
        {"a sheet is up", [](StorageOfferInputs& in) { in.windowShowsSheet = true; }},
        {"shown already", [](StorageOfferInputs& in) { in.alreadyShownThisRun = true; }},
        {"suppressed", [](StorageOfferInputs& in) { in.userSuppressed = true; }},
        {"limits not known", [](StorageOfferInputs& in) { in.accountStoresRaw.reset(); }},
        {"account stores RAW", [](StorageOfferInputs& in) { in.accountStoresRaw = true; }},
        {"no folder known to hold RAW", [](StorageOfferInputs& in) { in.foldersContainRaw = {false, std::nullopt}; }},
        {"no watched folder", [](StorageOfferInputs& in) { in.foldersContainRaw.clear(); }},
    };
    // Each refusal changes a single input of the offered baseline, which shows that input alone
    // blocks the offer. For example, folders that are only unknown never count as holding RAW.
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.what);
        auto inputs = offered;
        c.change(inputs);
        EXPECT_FALSE(shouldOfferStorageProduct(inputs));
    }
}

}  // namespace
}  // namespace tolvane
