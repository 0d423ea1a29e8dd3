/*
 * Any blocking flag, or an account whose RAW storage is unknown or already on, says no; otherwise
 * a single folder known to hold RAW files says yes, and a folder not yet known counts as none.
 */
#include "presentation/storage_offer_policy.h"

namespace tolvane {

bool shouldOfferStorageProduct(const StorageOfferInputs& inputs) {
    if (inputs.windowShowsSheet || inputs.alreadyShownThisRun || inputs.userSuppressed) return false;
    if (!inputs.accountStoresRaw || *inputs.accountStoresRaw) return false;
    for (const auto& containsRaw : inputs.foldersContainRaw) {
        if (containsRaw.value_or(false)) return true;
    }
    return false;
}

}  // namespace tolvane
