#pragma once
// Classifies files offered for upload as image, RAW, sidecar or video by
// their extension, against the extensions the signed-in account may upload,
// or the built-in defaults while the account's limits are not at hand.
// Files of no kind are not uploaded.
//
// Holds no state of its own and may be used from any thread; each kind test
// asks the provider's blocking form (cheap while the provider's cache is
// fresh), so classify off the shared request queue's response queue.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/limits/upload_limits_provider.h"

namespace tolvane {

class UploadLimitsManager final : public UploadLimitsProvider {
public:
    explicit UploadLimitsManager(std::shared_ptr<UploadLimitsProvider> uploadLimitsProvider);

    const std::shared_ptr<UploadLimitsProvider>& uploadLimitsProvider() const { return provider_; }

    // The first kind, in the order image, RAW, sidecar, video, that accepts
    // the file's extension; none when no kind does. Pass the signed-in
    // account's user name, or none before sign-in.
    std::optional<FileType> fileType(const std::filesystem::path& file,
                                     const std::optional<std::string>& username) const;

    // `extension` without the dot; blanks around it and letter case do not
    // matter.
    bool isImage(std::string_view extension, const std::optional<std::string>& username) const;
    bool isRaw(std::string_view extension, const std::optional<std::string>& username) const;
    bool isSidecar(std::string_view extension, const std::optional<std::string>& username) const;
    bool isVideo(std::string_view extension, const std::optional<std::string>& username) const;
    bool isKind(FileType kind, std::string_view extension, const std::optional<std::string>& username) const;

    // The same rules against limits already at hand (none: the built-in
    // defaults), asking nobody: for callers that fetched the limits once
    // and classify many files, or must not wait (the main thread).
    static bool isKind(FileType kind, std::string_view extension, const UploadLimitsPtr& accountLimits);
    static std::optional<FileType> fileType(const std::filesystem::path& file, const UploadLimitsPtr& accountLimits);

    // Passed on to the provider unchanged.
    void uploadLimits(const std::string& username, Completion completion) override;
    UploadLimitsPtr uploadLimits(const std::string& username) override;
    void clearCache() override;

private:
    std::shared_ptr<UploadLimitsProvider> provider_;
};

// The text after the last "." of the file name; empty when there is none.
std::string pathExtension(const std::filesystem::path& file);

}  // namespace tolvane
