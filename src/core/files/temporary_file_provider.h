#pragma once
// A private copy of a file that stays valid for as long as the upload needs
// it: the first successful request copies the wrapped provider's file into a
// fresh private folder (mode 0700) under the upload-copies folder, named by a
// new UUID without extension; later requests answer with that copy without
// asking the wrapped provider again. Destroying the provider removes the copy
// and its folder.
//
// The user's file is never moved, changed or deleted, whatever `moveSource`
// says: where the wrapped provider handed out a snapshot of its own the
// caller could let it be consumed, but on this platform the wrapped provider
// hands out the user's file itself. So the copy is always made privately
// (a reflink where the file system offers one, otherwise a real copy) under a
// staging name, and only that copy is moved into place.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "core/files/file_providers.h"

namespace tolvane {

class TemporaryFileProvider : public FileURLProvider {
public:
    // The copies go into private folders under `temporaryRoot`, by default
    // defaultTemporaryRoot().
    TemporaryFileProvider(std::shared_ptr<FileURLProvider> fileURLProvider, bool moveSource,
                          std::filesystem::path temporaryRoot = defaultTemporaryRoot());
    ~TemporaryFileProvider() override;
    TemporaryFileProvider(const TemporaryFileProvider&) = delete;
    TemporaryFileProvider& operator=(const TemporaryFileProvider&) = delete;

    // The application cache folder's "upload-copies".
    static std::filesystem::path defaultTemporaryRoot();

    // Runs the completion on the thread on which the wrapped provider answers
    // (the calling thread for the providers of this module).
    void fileURL(Completion completion) override;
    // The copy lives exactly as long as the provider.
    void releaseFileURL() override {}

    bool moveSource() const { return moveSource_; }

    // Makes the private copy of `source` and records it. Throws
    // std::system_error; nothing is left behind on failure.
    virtual std::filesystem::path makeTemporaryFile(const std::filesystem::path& source, bool moveSource);

private:
    std::shared_ptr<FileURLProvider> fileURLProvider_;
    bool moveSource_;
    std::filesystem::path temporaryRoot_;

    std::mutex mutex_;  // one upload asks at a time; the lock keeps that safe anyway
    std::optional<std::filesystem::path> temporaryFileURL_;
    std::optional<std::filesystem::path> temporaryFolder_;
};

}  // namespace tolvane
