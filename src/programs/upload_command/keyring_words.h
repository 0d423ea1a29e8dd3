#pragma once
// What tolvane-upload tells a person when the keyring did not give it the
// stored sign-in: one sentence per cause, in plain words. The Secret
// Service's own words (a bus error's text) go to the log, never here.

#include <optional>
#include <string>

#include "platform/secret_store.h"

namespace tolvane {

// Why the sign-in could not be read: the keyring's error, or none when it
// answered without a sign-in. `startedForThisRun`: the keyring was not
// running before the read, and the session bus started it for this run.
std::string keyringFailureSentence(std::optional<SecretStoreErrorCode> failure, bool startedForThisRun);

// Why a sign-in given to --store-token was not kept.
std::string keyringNotKeptSentence(SecretStoreErrorCode failure);

}  // namespace tolvane
