#pragma once
// When the main window offers the RAW storage product: at most once per
// run, never after the user ticked "don't show again", only once the
// account is known not to store RAW files, and only while a watched folder
// is known to hold RAW files. The window adds its own conditions (it has
// to be on screen with no sheet up).

#include <optional>
#include <vector>

namespace tolvane {

struct StorageOfferInputs {
    bool windowShowsSheet = false;
    bool alreadyShownThisRun = false;
    bool userSuppressed = false;                 // "userSuppressedVaultUpsellAlert"
    std::optional<bool> accountStoresRaw;        // none until the limits answered
    std::vector<std::optional<bool>> foldersContainRaw;  // per watched folder; none: not known yet
};

bool shouldOfferStorageProduct(const StorageOfferInputs& inputs);

}  // namespace tolvane
