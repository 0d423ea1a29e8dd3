#pragma once
// The file an upload reads, stable for as long as the upload needs it,
// without copying the user's file.
//
// Where the file system can share blocks, the first successful request makes
// a reflink snapshot of the wrapped provider's file in a fresh private
// folder (mode 0700) under the upload-copies folder, named by a new UUID
// without extension: later writes to the user's file do not reach it, and it
// costs no space. Elsewhere (ext4, the common case) the answer is the user's
// file itself, read in place: a full private copy would double the disk
// traffic and need free space for every file in flight; that answer is
// found once per file system (reflink_answers.h). Whoever reads it
// captures its identity (core/files/file_identity.h) before and compares it
// after, and fails that attempt as retriable when the file changed.
//
// Later requests answer with the same file without asking the wrapped
// provider again. Destroying the provider removes a snapshot and its folder;
// the user's file is never moved, changed or deleted, whatever `moveSource`
// says (the wrapped provider hands out the user's file itself on this
// platform, never a snapshot of its own that could be consumed).

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "core/files/file_providers.h"
#include "core/files/reflink_answers.h"

namespace tolvane {

class TemporaryFileProvider : public FileURLProvider {
public:
    // Snapshots go into private folders under `temporaryRoot`, by default
    // defaultTemporaryRoot(). A file system found unable to share blocks
    // (in `answers`) is not tried again: no folder, no clone attempt.
    TemporaryFileProvider(std::shared_ptr<FileURLProvider> fileURLProvider, bool moveSource,
                          std::filesystem::path temporaryRoot = defaultTemporaryRoot(),
                          ReflinkAnswers& answers = ReflinkAnswers::shared());
    ~TemporaryFileProvider() override;
    TemporaryFileProvider(const TemporaryFileProvider&) = delete;
    TemporaryFileProvider& operator=(const TemporaryFileProvider&) = delete;

    // The application cache folder's "upload-copies".
    static std::filesystem::path defaultTemporaryRoot();

    // Removes the snapshot folders that an earlier run left under `root`
    // (a crash, a kill): every entry named "upload-*", a link as a link,
    // never what it points to. Call at start-up, before any upload begins.
    // Returns how many were removed; failures are logged.
    static int removeLeftoverFolders(const std::filesystem::path& root = defaultTemporaryRoot());

    // Runs the completion on the thread on which the wrapped provider answers
    // (the calling thread for the providers of this module).
    void fileURL(Completion completion) override;
    // The file lives exactly as long as the provider.
    void releaseFileURL() override {}

    bool moveSource() const { return moveSource_; }
    // Whether the file handed out is the user's own (no snapshot possible).
    bool readsInPlace() const;

    // Makes the snapshot of `source`, or settles on reading it in place, and
    // records the answer. Throws std::system_error; nothing is left behind
    // on failure.
    virtual std::filesystem::path makeTemporaryFile(const std::filesystem::path& source, bool moveSource);

private:
    std::shared_ptr<FileURLProvider> fileURLProvider_;
    bool moveSource_;
    std::filesystem::path temporaryRoot_;
    ReflinkAnswers& answers_;

    mutable std::mutex mutex_;  // one upload asks at a time; the lock keeps that safe anyway
    std::optional<std::filesystem::path> temporaryFileURL_;
    std::optional<std::filesystem::path> snapshotFolder_;  // set only for a snapshot of our own
};

}  // namespace tolvane
