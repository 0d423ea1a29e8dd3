/*
 * Classifies files by extension and reads or fetches an account's upload limits. Classifying reads
 * a snapshot of the known limits and never waits. For each kind, the account's limit decides when
 * it has one; otherwise the built-in default limit for that kind decides. Fetches go through the
 * wrapped provider. Each takes a ticket from the known limits before asking, then records the
 * answer under that ticket and the trimmed user name. clearCache empties the known limits before
 * the provider's cache.
 */
#include "api/limits/upload_limits_manager.h"

#include "core/string_helpers.h"

namespace tolvane {

// Only the file name is searched, so a dot in a directory does not count: "archive.tar.gz" gives
// "gz", ".profile" gives "profile", and "photo." or "README" give an empty string.
std::string pathExtension(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// known_ is built from provider_ after the move; this works because provider_ is declared first
// and so is initialised first.
UploadLimitsManager::UploadLimitsManager(std::shared_ptr<UploadLimitsProvider> uploadLimitsProvider,
                                         NotificationCenter& center)
    : provider_(std::move(uploadLimitsProvider)), known_(KnownUploadLimits::create(provider_, center)) {}

KnownUploadLimits::Reading UploadLimitsManager::knownLimits(const std::optional<std::string>& username) const {
    // Before sign-in the defaults are the whole answer; nobody is asked.
    if (!username) return {};
    // The name is trimmed so the lookup uses the same key the fetches record answers under.
    return known_->read(std::string(trimmedWhitespace(*username)));
}

bool UploadLimitsManager::isKind(FileType kind, std::string_view extension,
                                 const std::optional<std::string>& username) const {
    return isKind(kind, extension, knownLimits(username).limits);
}

bool UploadLimitsManager::isKind(FileType kind, std::string_view extension, const UploadLimitsPtr& accountLimits) {
    // Normalised once here, so "  JPG " becomes "jpg"; acceptsExtension also ignores case on both
    // sides.
    const std::string normalised = asciiLowercased(trimmedWhitespace(extension));
    if (accountLimits && accountLimits->uploadLimit(kind)) {
        // The account's own limit decides, even when it says no.
        return accountLimits->uploadLimit(kind)->acceptsExtension(normalised);
    }
    // Reached when there are no account limits or they lack this kind; a kind with no default
    // limit accepts nothing.
    const auto& fallback = BaseUploadLimits::defaultLimits()->uploadLimit(kind);
    return fallback && fallback->acceptsExtension(normalised);
}

std::optional<FileType> UploadLimitsManager::fileType(const std::filesystem::path& file,
                                                      const UploadLimitsPtr& accountLimits) {
    const std::string extension = pathExtension(file);
    // The order of allFileTypes breaks ties: an extension that both the image and video limits
    // accept classifies as image.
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
    return classify(file, username).type;
}

UploadLimitsManager::Classification UploadLimitsManager::classify(const std::filesystem::path& file,
                                                                  const std::optional<std::string>& username) const {
    const auto known = knownLimits(username);
    // Type and settled flag come from one reading, so both describe the same limits.
    return {fileType(file, known.limits), known.settled};
}

void UploadLimitsManager::uploadLimits(const std::string& username, Completion completion) {
    // The ticket is taken before the provider is asked and is handed back with the answer.
    const auto ticket = known_->ticket();
    const std::string name(trimmedWhitespace(username));
    // The callback holds only a weak pointer: if the known limits are gone when the answer
    // arrives, nothing is recorded but the completion still runs. The provider gets the untrimmed
    // name, while the trimmed one is recorded.
    provider_->uploadLimits(username, [known = std::weak_ptr<KnownUploadLimits>(known_), ticket, name,
                                       completion = std::move(completion)](UploadLimitsPtr answer) {
        if (auto kept = known.lock()) kept->remember(ticket, name, answer);
        // An empty completion is skipped; the answer may be null when the limits could not be had.
        if (completion) completion(std::move(answer));
    });
}

UploadLimitsPtr UploadLimitsManager::uploadLimits(const std::string& username) {
    const auto ticket = known_->ticket();
    auto answer = provider_->uploadLimits(username);
    // Recorded after the blocking call returns, under the ticket taken before it, as in the
    // asynchronous form.
    known_->remember(ticket, std::string(trimmedWhitespace(username)), answer);
    return answer;
}

void UploadLimitsManager::clearCache() {
    known_->clear();
    provider_->clearCache();
}

}  // namespace tolvane
