#pragma once
// Classifies files offered for upload as image, RAW, sidecar or video by
// their extension, against the extensions the signed-in account may upload,
// or the built-in defaults while the account's limits are not at hand.
// Files of no kind are not uploaded.
//
// May be used from any thread, the main thread included: classifying never
// waits. It reads the limits known at the time (`KnownUploadLimits`: the
// built-in defaults until the account's first answer), which refresh in the
// background and post kUploadLimitsChangedNotification when what files
// classify as changes. Only uploadLimits(username) waits for the service.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/limits/known_upload_limits.h"
#include "api/limits/upload_limits_provider.h"

namespace tolvane {

class UploadLimitsManager final : public UploadLimitsProvider {
public:
    explicit UploadLimitsManager(std::shared_ptr<UploadLimitsProvider> uploadLimitsProvider,
                                 NotificationCenter& center = NotificationCenter::defaultCenter());

    const std::shared_ptr<UploadLimitsProvider>& uploadLimitsProvider() const { return provider_; }

    // The first kind, in the order image, RAW, sidecar, video, that accepts
    // the file's extension; none when no kind does. Pass the signed-in
    // account's user name, or none before sign-in. Never waits.
    std::optional<FileType> fileType(const std::filesystem::path& file,
                                     const std::optional<std::string>& username) const;

    struct Classification {
        std::optional<FileType> type;
        // False while the account's first limits answer is awaited and the
        // defaults stand in: a file of no kind may yet have one.
        bool settled = true;
    };
    Classification classify(const std::filesystem::path& file, const std::optional<std::string>& username) const;
    // The account's limits as known now (none: the defaults apply). Never waits.
    KnownUploadLimits::Reading knownLimits(const std::optional<std::string>& username) const;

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

    // Passed on to the provider; the answers are also kept as the known limits.
    void uploadLimits(const std::string& username, Completion completion) override;
    UploadLimitsPtr uploadLimits(const std::string& username) override;
    void clearCache() override;

private:
    std::shared_ptr<UploadLimitsProvider> provider_;
    std::shared_ptr<KnownUploadLimits> known_;
};

// The text after the last "." of the file name; empty when there is none.
std::string pathExtension(const std::filesystem::path& file);

}  // namespace tolvane
