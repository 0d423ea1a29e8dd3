#include "api/limits/upload_limits_manager.h"

#include "core/string_helpers.h"

namespace tolvane {

std::string pathExtension(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

UploadLimitsManager::UploadLimitsManager(std::shared_ptr<UploadLimitsProvider> uploadLimitsProvider)
    : provider_(std::move(uploadLimitsProvider)) {}

bool UploadLimitsManager::isKind(FileType kind, std::string_view extension,
                                 const std::optional<std::string>& username) const {
    UploadLimitsPtr limits;
    if (username) limits = provider_->uploadLimits(std::string(trimmedWhitespace(*username)));
    return isKind(kind, extension, limits);
}

bool UploadLimitsManager::isKind(FileType kind, std::string_view extension, const UploadLimitsPtr& accountLimits) {
    const std::string normalised = asciiLowercased(trimmedWhitespace(extension));
    if (accountLimits && accountLimits->uploadLimit(kind)) {
        // The account's own limit decides, even when it says no.
        return accountLimits->uploadLimit(kind)->acceptsExtension(normalised);
    }
    const auto& fallback = BaseUploadLimits::defaultLimits()->uploadLimit(kind);
    return fallback && fallback->acceptsExtension(normalised);
}

std::optional<FileType> UploadLimitsManager::fileType(const std::filesystem::path& file,
                                                      const UploadLimitsPtr& accountLimits) {
    const std::string extension = pathExtension(file);
    for (FileType kind : allFileTypes) {
        if (isKind(kind, extension, accountLimits)) return kind;
    }
    return std::nullopt;
}

bool UploadLimitsManager::isImage(std::string_view extension, const std::optional<std::string>& username) const {
    return isKind(FileType::image, extension, username);
}

bool UploadLimitsManager::isRaw(std::string_view extension, const std::optional<std::string>& username) const {
    return isKind(FileType::raw, extension, username);
}

bool UploadLimitsManager::isSidecar(std::string_view extension, const std::optional<std::string>& username) const {
    return isKind(FileType::sidecar, extension, username);
}

bool UploadLimitsManager::isVideo(std::string_view extension, const std::optional<std::string>& username) const {
    return isKind(FileType::video, extension, username);
}

std::optional<FileType> UploadLimitsManager::fileType(const std::filesystem::path& file,
                                                      const std::optional<std::string>& username) const {
    const std::string extension = pathExtension(file);
    for (FileType kind : allFileTypes) {
        if (isKind(kind, extension, username)) return kind;
    }
    return std::nullopt;
}

void UploadLimitsManager::uploadLimits(const std::string& username, Completion completion) {
    provider_->uploadLimits(username, std::move(completion));
}

UploadLimitsPtr UploadLimitsManager::uploadLimits(const std::string& username) {
    return provider_->uploadLimits(username);
}

void UploadLimitsManager::clearCache() {
    provider_->clearCache();
}

}  // namespace tolvane
