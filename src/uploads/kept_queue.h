#pragma once
// The upload queue kept across a refused sign-in. When the service refuses
// the account's token on an upload ("Please sign in again to keep
// uploading."), the sign-out that follows keeps the account's galleries and
// rows, and the settings say whose they are and which rows were refused.
// The next sign-in decides: the same account keeps them and its refused
// files go again; another account starts clean, as after any sign-out.
// Without a record (nothing refused, or a settings file that cannot be
// written) a sign-out clears the queue as always.
//
// The watched folders follow the same record: a refused sign-out keeps them,
// and kKeptQueueDroppedNotification (posted on the main thread by the upload
// manager, which alone reads the record at a sign-in) says that what was
// kept is given up: another account signed in, or the record could not be
// written at the sign-out.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/user_defaults.h"

namespace tolvane {

inline constexpr const char* kKeptQueueDroppedNotification = "UploadManager.keptQueueDropped";

struct KeptQueue {
    std::string account;                  // the refused account's user uri
    std::vector<std::string> refusedRows;  // their uniqueIdentifier
};

// The most refused rows remembered; a larger burst keeps its first ones.
inline constexpr std::size_t kMostKeptRefusedRows = 10000;

// Written by the settings' own thread (the caller never waits for the
// disk); false when the settings refuse writes.
bool keepQueue(UserDefaults& defaults, const KeptQueue& kept);
// The record, if one is stored and well formed.
std::optional<KeptQueue> keptQueue(const UserDefaults& defaults);
void forgetKeptQueue(UserDefaults& defaults);

}  // namespace tolvane
