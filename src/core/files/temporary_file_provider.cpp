/*
 * Gives an upload a path to read. The first fileURL call asks the wrapped provider for the user's
 * path and tries a reflink snapshot in a new private folder under temporaryRoot_. When blocks
 * cannot be shared it falls back to the user's own path. The chosen path is cached under mutex_
 * for later calls. ReflinkAnswers remembers per device and root whether snapshots work, so after
 * one refusal no folder is made there again. The destructor removes only a snapshot and its
 * folder, and removeLeftoverFolders clears prefixed folders left under a root.
 */
#include "core/files/temporary_file_provider.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "core/files/file_identity.h"
#include "core/files/reflink_snapshot.h"
#include "core/files/regular_file_reader.h"
#include "core/logging/tn_logger.h"
#include "platform/app_paths.h"
#include "platform/uuid.h"

namespace tolvane {
namespace {

// Only folders under the root whose names begin with this prefix are deleted by
// removeLeftoverFolders.
constexpr std::string_view snapshotFolderPrefix = "upload-";

// A new folder only this user can enter, under `root`.
std::filesystem::path makePrivateFolder(const std::filesystem::path& root) {
    if (auto error = createPrivateDirectories(root)) throw std::system_error(error, root.string());
    // mkdtemp replaces the six X's in the buffer itself and creates the folder with mode 0700, so
    // `pattern` becomes the new folder's path.
    std::string pattern = (root / (std::string(snapshotFolderPrefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), pattern);
    return pattern;
}

}  // namespace

TemporaryFileProvider::TemporaryFileProvider(std::shared_ptr<FileURLProvider> fileURLProvider, bool moveSource,
                                             std::filesystem::path temporaryRoot, ReflinkAnswers& answers)
    : fileURLProvider_(std::move(fileURLProvider)),
      moveSource_(moveSource),
      temporaryRoot_(std::move(temporaryRoot)),
      answers_(answers) {}

TemporaryFileProvider::~TemporaryFileProvider() {
    // snapshotFolder_ is set only together with a snapshot path in temporaryFileURL_, so this
    // returns before the user's file could be touched.
    if (!snapshotFolder_) return;  // the user's own file, read in place: never removed
    std::error_code error;
    // remove returns false when nothing was there; that case is logged as
    // no_such_file_or_directory.
    if (!std::filesystem::remove(*temporaryFileURL_, error) || error) {
        if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
        TNLogger::shared().error(DefaultLogs::global, "Failed to remove upload file from disk: {}", error.message());
    }
    std::error_code ignored;  // the folder is ours alone; remove whatever is in it
    std::filesystem::remove_all(*snapshotFolder_, ignored);
}

std::filesystem::path TemporaryFileProvider::defaultTemporaryRoot() { return appCacheDir() / "upload-copies"; }

int TemporaryFileProvider::removeLeftoverFolders(const std::filesystem::path& root) {
    int removed = 0;
    std::error_code error;
    // A missing root sets `error` and ends the loop before any entry; that case is not logged
    // below.
    for (std::filesystem::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // For example "upload-a1B2c3" is removed and "cache" or "upl" is kept.
        if (name.compare(0, snapshotFolderPrefix.size(), snapshotFolderPrefix) != 0) continue;
        std::error_code removal;
        std::filesystem::remove_all(it->path(), removal);  // removes a link itself, not its target
        if (removal) {
            TNLogger::shared().error(DefaultLogs::global, "Failed to remove leftover upload folder {}: {}",
                                     it->path().string(), removal.message());
        } else {
            ++removed;
        }
    }
    if (error && error != std::errc::no_such_file_or_directory) {
        TNLogger::shared().error(DefaultLogs::global, "Failed to look for leftover upload folders in {}: {}",
                                 root.string(), error.message());
    }
    if (removed > 0) {
        TNLogger::shared().info(DefaultLogs::global, "Removed {} leftover upload folder(s).", removed);
    }
    return removed;
}

bool TemporaryFileProvider::readsInPlace() const {
    std::lock_guard lock(mutex_);
    // False until the first path is chosen; true only when that path is the user's file.
    return temporaryFileURL_.has_value() && !snapshotFolder_.has_value();
}

void TemporaryFileProvider::fileURL(Completion completion) {
    {
        std::lock_guard lock(mutex_);
        // A path chosen earlier is handed back without asking the wrapped provider again.
        if (temporaryFileURL_) {
            auto url = *temporaryFileURL_;
            completion(ProviderResult<std::filesystem::path>::success(url));
            return;
        }
    }
    // The callback holds `this` raw, so this provider must outlive the wrapped provider's call.
    fileURLProvider_->fileURL([this, completion](ProviderResult<std::filesystem::path> source) {
        if (!source) {
            completion(source);
            return;
        }
        std::filesystem::path file;
        try {
            file = makeTemporaryFile(source.value(), moveSource_);
        } catch (const std::system_error& error) {
            TNLogger::shared().error(DefaultLogs::global, "Failed to create temporary file. Error: {}", error.what());
            completion(ProviderResult<std::filesystem::path>::failure(error.code()));
            return;
        }
        completion(ProviderResult<std::filesystem::path>::success(file));
    });
}

std::filesystem::path TemporaryFileProvider::makeTemporaryFile(const std::filesystem::path& source,
                                                               bool /*moveSource: never applied to the user's file*/) {
    // Opened once: it checks the file is a regular one we may read, and its
    // device says whether a snapshot was already found impossible there.
    const dev_t device = fileIdentityOf(openRegularFileForReading(source).get()).device;
    std::optional<std::filesystem::path> folder;
    std::filesystem::path file = source;
    // An empty optional differs from false, so a snapshot is tried when the pair is untried or
    // known to work, and skipped only after a recorded refusal.
    if (answers_.known(device, temporaryRoot_) != false) {
        folder = makePrivateFolder(temporaryRoot_);
        file = *folder / makeRandomUUIDString();
    }
    try {
        if (folder) {
            const bool shared = makeReflinkSnapshot(source, file);
            // Each attempt's answer is recorded, so a pair that worked before and now refuses
            // flips to false for later uploads.
            answers_.record(device, temporaryRoot_, shared);
            if (!shared) {
                // No shared blocks here: read the user's file where it is.
                std::error_code ignored;
                std::filesystem::remove_all(*folder, ignored);
                // Dropping the folder keeps the destructor from removing anything, since `file` is
                // now the user's own path.
                folder.reset();
                file = source;
            }
        }
    } catch (...) {
        std::error_code ignored;
        // makeReflinkSnapshot has already unlinked its destination; this removes the empty folder
        // made above.
        if (folder) std::filesystem::remove_all(*folder, ignored);
        throw;
    }

    std::lock_guard lock(mutex_);
    // The cache check in fileURL and this one are separate lock scopes, so two first requests can
    // both get here. The later one drops its own folder and returns the first's path.
    if (temporaryFileURL_) {
        // A concurrent first request won: keep its answer only.
        std::error_code ignored;
        if (folder) std::filesystem::remove_all(*folder, ignored);
        return *temporaryFileURL_;
    }
    // Both are set under one lock so readsInPlace and the destructor always see a matching pair.
    snapshotFolder_ = folder;
    temporaryFileURL_ = file;
    return file;
}

}  // namespace tolvane
