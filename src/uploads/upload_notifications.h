#pragma once
// Names and user-information keys of the upload traffic on the default
// notification centre. Both upload managers post these; the upload pane, the
// source list, the status item, the rating counters and image analysis
// listen (with any sender). All are posted on the main thread except
// "uploadingAuthError". Image analysis is handed over directly
// (image_analysis_hand_off.h), not by notification.
//
// What each carries:
//   uploadsQueued         albums (the destination gallery rows; absent when
//                         the gallery row cannot be found); a retry or a
//                         duplicate resolution adds asset; files queued
//                         add queuedRows (the rows stored queued, all of
//                         the one gallery in albums)
//   uploadStarted         upload (the row)
//   uploadProgressUpdate  progress, and upload (manual) or asset (automatic)
//   uploadCompleted       upload
//   uploadsCleared        albums; nothing after a sign-out
//   autoUploadStarted     asset
//   autoUploadCompleted   asset, and error when the upload failed
//   mediaProvider*        nothing; the media provider is the object
//   uploadingPaused/Resumed, uploadingAuthError: nothing
//   uploadStoreNotSaved   error (text): a save of the upload rows failed,
//                         so what the rows say now is not in the store

#include <vector>

#include "store/stack/object_id.h"

namespace tolvane::UploadNotification {

inline constexpr const char* uploadsQueued = "uploadsQueued";
inline constexpr const char* uploadStarted = "uploadStarted";
inline constexpr const char* uploadProgressUpdate = "uploadProgressUpdate";
inline constexpr const char* uploadCompleted = "uploadCompleted";
inline constexpr const char* uploadsCleared = "uploadsCleared";
inline constexpr const char* mediaProviderScanStarted = "mediaProviderScanStarted";
inline constexpr const char* mediaProviderScanFinished = "mediaProviderScanFinished";
inline constexpr const char* mediaProviderCountUpdated = "mediaProviderCountUpdated";
inline constexpr const char* autoUploadStarted = "autoUploadStarted";
inline constexpr const char* autoUploadCompleted = "autoUploadCompleted";
inline constexpr const char* uploadingPaused = "uploadingPaused";
inline constexpr const char* uploadingResumed = "uploadingResumed";
inline constexpr const char* uploadingAuthError = "uploadingAuthError";
inline constexpr const char* uploadStoreNotSaved = "uploadStoreNotSaved";

// The account side owns this name; the upload manager cleans up on it.
inline constexpr const char* userLoggedOut = "UserLoggedOutNotification";
inline constexpr const char* userLoggedIn = "UserLoggedInNotification";

}  // namespace tolvane::UploadNotification

namespace tolvane::UploadNotificationKey {

inline constexpr const char* albums = "albums";
inline constexpr const char* asset = "asset";
inline constexpr const char* upload = "upload";
inline constexpr const char* progress = "progress";
inline constexpr const char* error = "error";
inline constexpr const char* queuedRows = "queuedRows";  // std::vector<QueuedUploadRow>

}  // namespace tolvane::UploadNotificationKey

namespace tolvane {

// A row stored queued, as a listing of its gallery places it.
struct QueuedUploadRow {
    ObjectID id;
    double started = 0;
};

}  // namespace tolvane
