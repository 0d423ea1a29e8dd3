/*
 * Finds or makes thumbnails by running external thumbnailer programs and keeping their PNGs in a
 * cache laid out in folders by pixel size. The constructor fills in the default cache root and
 * thumbnailer folders, loads the thumbnailer entries and drops those whose TryExec program is
 * absent. thumbnailFor picks a thumbnailer by MIME type, keys the file by the MD5 of its file URI,
 * and returns a cached PNG whose URI and MTime text chunks match the file's current version.
 * Otherwise it runs the program in a private scratch folder under a time limit and stores the
 * result with those tags, or writes a one-pixel failure marker that stops later runs for the same
 * version.
 */
#include "platform/thumbnails/external_thumbnailer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/app_paths.h"
#include "platform/thumbnails/png_chunks.h"
#include "platform/thumbnails/time_limited_process.h"

namespace tolvane {

namespace {

// Each folder with the largest pixel size it holds, smallest first; thumbnailCacheFolder and
// thumbnailFor rely on this order.
constexpr std::array<std::pair<const char*, int>, 4> kCacheFolders{
    {{"normal", 128}, {"large", 256}, {"x-large", 512}, {"xx-large", 1024}}};
// Upper bound when reading a cached PNG or failure marker back.
constexpr std::uintmax_t kMaxCachedBytes = 16 * 1024 * 1024;

// A file as the cache sees it: its URI, the MD5 key of that URI, and its mtime in seconds and
// size, so a new mtime makes earlier entries stale.
struct FileVersion {
    std::string uri;
    std::string key;
    long long mtime = 0;
    long long size = 0;
};

std::optional<FileVersion> versionOf(const std::filesystem::path& file) {
    // The URI must name the file absolutely; stat follows symbolic links and only regular files
    // are accepted.
    if (!file.is_absolute()) return std::nullopt;
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    FileVersion version;
    version.uri = thumbnailFileURI(file.lexically_normal());
    version.key = thumbnailCacheKey(version.uri);
    version.mtime = static_cast<long long>(info.st_mtim.tv_sec);
    version.size = static_cast<long long>(info.st_size);
    return version;
}

// At most `limit` bytes of a regular file, or nothing (not regular, larger, unreadable).
std::optional<std::string> readBoundedFile(const std::filesystem::path& file, std::uintmax_t limit) {
    // O_NOFOLLOW refuses a symbolic link as the last component, and O_NONBLOCK keeps the open from
    // waiting on a FIFO, which fstat then rejects.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> bytes;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && std::uintmax_t(info.st_size) <= limit) {
        // One byte more than the stat size, so a file that grew after fstat fills past the size
        // and is rejected: with size 10 the buffer is 11, and reading 11 bytes gives nothing.
        std::string text(static_cast<std::size_t>(info.st_size) + 1, '\0');
        std::size_t filled = 0;
        ssize_t got = 0;
        while (filled < text.size() && (got = ::read(fd, text.data() + filled, text.size() - filled)) > 0) {
            filled += std::size_t(got);
        }
        // A read error (got < 0) gives nothing; a file that shrank gives the bytes actually read.
        if (got >= 0 && filled <= std::size_t(info.st_size)) bytes = text.substr(0, filled);
    }
    ::close(fd);
    return bytes;
}

// A cache file that is a PNG naming this version of the file.
bool isValidEntry(const std::filesystem::path& entry, const FileVersion& version) {
    // A missing, oversized or non-PNG file is no entry; the mtime must match as decimal seconds.
    const auto bytes = readBoundedFile(entry, kMaxCachedBytes);
    if (!bytes) return false;
    const auto png = parsePng(*bytes);
    if (!png) return false;
    const auto texts = pngTexts(*png);
    const auto uri = texts.find("Thumb::URI");
    const auto mtime = texts.find("Thumb::MTime");
    return uri != texts.end() && uri->second == version.uri && mtime != texts.end() &&
           mtime->second == std::to_string(version.mtime);
}

// Written into every stored thumbnail and failure marker; URI and MTime are what isValidEntry
// checks later.
std::vector<std::pair<std::string, std::string>> tagsFor(const FileVersion& version, const std::string& application) {
    return {{"Thumb::URI", version.uri},
            {"Thumb::MTime", std::to_string(version.mtime)},
            {"Thumb::Size", std::to_string(version.size)},
            {"Software", application}};
}

// A private temporary folder, removed when this goes.
class ScratchFolder {
public:
    ScratchFolder() {
        const char* tmp = std::getenv("TMPDIR");
        // TMPDIR is used only when it is an absolute path.
        std::string pattern = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/tolvane-thumbnail-XXXXXX";
        // On failure path_ stays empty, which thumbnailFor checks before running anything.
        if (::mkdtemp(pattern.data())) path_ = pattern;  // mode 0700
    }
    ~ScratchFolder() {
        std::error_code ignored;
        // Removes the thumbnailer's output along with the folder.
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// TryExec: a thumbnailer whose program is not installed is passed over,
// so another for the same type can answer.
bool isInstalled(const std::string& program) {
    // An entry without TryExec counts as installed.
    if (program.empty()) return true;
    if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    // A default search path stands in when PATH is unset or empty.
    const std::string folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // The `<=` lets the last segment be tried; an empty segment, as between "::", gives a relative
    // candidate that the is_absolute check passes over.
    while (start <= folders.size()) {
        auto end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const auto candidate = std::filesystem::path(folders.substr(start, end - start)) / program;
        if (candidate.is_absolute() && ::access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

std::string thumbnailFileURI(const std::filesystem::path& absolutePath) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : absolutePath.native()) {
        const bool plain = std::isalnum(c) || std::string_view("-_.~!$&'()*+,;=:@/").find(char(c)) != std::string_view::npos;
        if (plain && c < 0x80) {
            uri.push_back(char(c));
        } else {
            uri.push_back('%');
            uri.push_back(kHex[c >> 4]);
            uri.push_back(kHex[c & 15]);
        }
    }
    return uri;
}

// The MD5 digest in lower-case hex, 32 characters, used as the cache file name.
std::string thumbnailCacheKey(const std::string& fileURI) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(fileURI.data(), fileURI.size(), digest, &length, EVP_md5(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string key;
    for (unsigned int i = 0; i < length; ++i) {
        key.push_back(kHex[digest[i] >> 4]);
        key.push_back(kHex[digest[i] & 15]);
    }
    return key;
}

// The first folder at least as large as asked: 200 gives ("large", 256); above 1024 the largest
// folder is used, so 2000 gives ("xx-large", 1024).
std::pair<std::string, int> thumbnailCacheFolder(int pixelSize) {
    for (const auto& [name, size] : kCacheFolders) {
        if (pixelSize <= size) return {name, size};
    }
    return {kCacheFolders.back().first, kCacheFolders.back().second};
}

ExternalThumbnailer::ExternalThumbnailer(Options options) : options_(std::move(options)) {
    if (options_.cacheRoot.empty()) options_.cacheRoot = xdgCacheHome() / "thumbnails";
    if (options_.thumbnailerFolders.empty()) options_.thumbnailerFolders = systemThumbnailerFolders();
    thumbnailers_ = loadThumbnailers(options_.thumbnailerFolders);
    // Removed once here, so thumbnailerFor never offers a program that is not installed.
    std::erase_if(thumbnailers_, [](const ThumbnailerEntry& entry) { return !isInstalled(entry.tryExec); });
}

const ExternalThumbnailer& ExternalThumbnailer::system() {
    // Never destroyed: decoding threads may use it while the process exits.
    static const auto* thumbnailer = new ExternalThumbnailer(Options{});
    return *thumbnailer;
}

const ThumbnailerEntry* ExternalThumbnailer::thumbnailerFor(const std::filesystem::path& file,
                                                             const std::vector<std::string>& contentTypes) const {
    const std::string named = videoMimeTypeForPath(file);
    std::vector<std::string> types;
    if (contentTypes.empty()) {
        if (!named.empty()) types.push_back(named);
    } else {
        // The type named by the file name goes first only when the caller's list holds it; then
        // the caller's types follow in order, and the first thumbnailer listing a type wins.
        if (std::find(contentTypes.begin(), contentTypes.end(), named) != contentTypes.end()) types.push_back(named);
        types.insert(types.end(), contentTypes.begin(), contentTypes.end());
    }
    for (const auto& mime : types) {
        for (const auto& entry : thumbnailers_) {
            if (std::find(entry.mimeTypes.begin(), entry.mimeTypes.end(), mime) != entry.mimeTypes.end()) return &entry;
        }
    }
    return nullptr;
}

std::filesystem::path ExternalThumbnailer::cachePathFor(const std::filesystem::path& file, int pixelSize) const {
    return options_.cacheRoot / thumbnailCacheFolder(pixelSize).first /
           (thumbnailCacheKey(thumbnailFileURI(file.lexically_normal())) + ".png");
}

std::filesystem::path ExternalThumbnailer::failurePathFor(const std::filesystem::path& file) const {
    return options_.cacheRoot / "fail" / options_.applicationName /
           (thumbnailCacheKey(thumbnailFileURI(file.lexically_normal())) + ".png");
}

std::optional<std::filesystem::path> ExternalThumbnailer::thumbnailFor(const std::filesystem::path& file, int pixelSize,
                                                                       const std::vector<std::string>& contentTypes) const {
    const ThumbnailerEntry* thumbnailer = thumbnailerFor(file, contentTypes);
    if (!thumbnailer) return std::nullopt;
    const auto version = versionOf(file);
    if (!version) return std::nullopt;
    // `size` is the folder's size, passed to the thumbnailer as the size to render.
    const auto [folder, size] = thumbnailCacheFolder(pixelSize);
    // This size or a larger one, which the caller scales down.
    for (const auto& [name, folderSize] : kCacheFolders) {
        if (folderSize < size) continue;
        const auto cached = options_.cacheRoot / name / (version->key + ".png");
        if (isValidEntry(cached, *version)) return cached;
    }
    const auto failure = options_.cacheRoot / "fail" / options_.applicationName / (version->key + ".png");
    // A valid failure marker for this version stops another run; a new mtime makes it stale and
    // the program runs again.
    if (isValidEntry(failure, *version)) return std::nullopt;

    ScratchFolder scratch;
    if (scratch.path().empty()) return std::nullopt;
    const auto output = scratch.path() / "thumbnail.png";
    const auto arguments = expandExecArguments(
        thumbnailer->execArguments, {file.lexically_normal().string(), version->uri, output.string(), size});
    // An injected clock, when given, measures the time limit in place of the current clock.
    const auto outcome = runWithTimeLimit(arguments, options_.timeLimit, options_.clock ? *options_.clock : currentClock());
    // A thumbnailer that is not there says nothing about the file.
    if (outcome.kind == ProcessOutcome::Kind::notStarted) return std::nullopt;
    const auto tags = tagsFor(*version, options_.applicationName);
    if (outcome.succeeded()) {
        // Output larger than maxOutputBytes or not a PNG falls through to the failure marker.
        const auto bytes = readBoundedFile(output, options_.maxOutputBytes);
        if (const auto png = bytes ? parsePng(*bytes) : std::nullopt) {
            const auto target = options_.cacheRoot / folder / (version->key + ".png");
            // The output is stored with the version tags added as text chunks.
            if (writeFileAtomically(target, pngWithTexts(*png, tags))) return target;
            return std::nullopt;  // a cache we cannot write is no failure of the file
        }
    }
    // A failed or timed-out run, or unusable output, leaves a marker; whether writing it succeeds
    // does not change the result.
    writeFileAtomically(failure, onePixelPng(tags));
    return std::nullopt;
}

}  // namespace tolvane
