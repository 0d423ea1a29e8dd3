/*
 * Writes the application's log entries either to the systemd journal or to a plain file of
 * tab-separated lines. The file is used when nothing listens on the journal socket, when
 * TOLVANE_LOG_SINK=file, or when a test folder is set. systemLogWrite and systemLogWriteAll ask
 * useJournal which sink to use. Every file open, write, rotation and flush goes through one
 * FileSink whose mutex keeps writers apart. formatSystemLogLine escapes tabs, newlines and
 * backslashes so each entry stays on one line, and parseSystemLogLine turns such a line back into
 * an entry. Tests can replace the file's folder and its rotation limits.
 */
#include "platform/system_log.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <systemd/sd-journal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

#include "platform/app_paths.h"
#include "platform/bundle_info.h"
#include "platform/system_log_file.h"

namespace tolvane {
namespace {

constexpr const char* kFallbackSubsystem = "com.tolvane.uploader";
constexpr const char* kSyslogIdentifier = "tolvane";
constexpr const char* kJournalSocket = "/run/systemd/journal/socket";
constexpr std::size_t kDefaultMaxFileBytes = 5 * 1024 * 1024;
constexpr int kDefaultKeptOldFiles = 3;

// An empty bundle identifier falls back to the fixed subsystem name.
std::string bundleSubsystem() {
    std::string identifier = mainBundle().bundleIdentifier();
    return identifier.empty() ? kFallbackSubsystem : identifier;
}

// sd_journal_send reports success even when nothing listens on the socket
// and the entry is lost, so ask the socket itself. TOLVANE_LOG_SINK=file
// keeps the journal out for a user who wants a plain file.
bool journalListens() {
    const char* sink = std::getenv("TOLVANE_LOG_SINK");
    if (sink && std::string_view(sink) == "file") return false;
    // On a datagram Unix socket, connect succeeds only when a socket is bound at that path. The
    // descriptor is closed at once; only the answer is kept.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zero-initialized and strncpy copies at most one byte less than the buffer,
    // so the path stays terminated.
    std::strncpy(address.sun_path, kJournalSocket, sizeof(address.sun_path) - 1);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

int journalPriority(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return LOG_DEBUG;
        case LogLevel::info: return LOG_INFO;
        case LogLevel::notice: return LOG_NOTICE;
        case LogLevel::error: return LOG_ERR;
        case LogLevel::fault: return LOG_CRIT;
    }
    // Reached only for a value outside the named cases; such an entry is sent at notice priority.
    return LOG_NOTICE;
}

void writeToJournal(LogLevel level, std::string_view subsystem, std::string_view category, std::string_view message) {
    // sd_journal_sendv takes the fields verbatim: no printf formatting of
    // the message, so a '%' in it stays a '%'.
    std::string fields[] = {
        "MESSAGE=" + std::string(message),
        fmt::format("PRIORITY={}", journalPriority(level)),
        // One identifier for every entry, so `journalctl -t tolvane` finds
        // them all; the subsystem goes in a field of its own.
        std::string("SYSLOG_IDENTIFIER=") + kSyslogIdentifier,
        "TOLVANE_SUBSYSTEM=" + std::string(subsystem),
        "TOLVANE_CATEGORY=" + std::string(category),
        "TOLVANE_LEVEL=" + std::string(systemLogLevelName(level)),
    };
    // Each iovec points into a string of `fields`. Both arrays live until sd_journal_sendv
    // returns, so the pointers stay valid for the call.
    iovec vectors[std::size(fields)];
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        vectors[i].iov_base = fields[i].data();
        vectors[i].iov_len = fields[i].size();
    }
    sd_journal_sendv(vectors, static_cast<int>(std::size(fields)));
}

// The file sink: one open file, its size, and the rotation limits; every
// use holds the mutex, so entries from many threads never interleave.
class FileSink {
public:
    void write(const std::string& line) { writeAll(&line, 1); }

    // The file is found once for the lines and flushed once after them:
    // finding it reads the environment and asks the file system.
    void writeAll(const std::string* lines, std::size_t count) {
        std::lock_guard lock(mutex_);
        const std::filesystem::path path = currentPathLocked();
        // The path is worked out again on each call. If the open file is at another path, it is
        // closed so the lines go to the new one.
        if (file_ && path != openPath_) closeLocked();
        for (std::size_t i = 0; i < count; ++i) {
            const std::string& line = lines[i];
            // Rotation is checked before each line. With a limit of 100 and size_ at 90, a 20-byte
            // line needs 21 more bytes; 111 > 100, so the file rotates first. The size_ > 0 test
            // lets one oversized line go into a fresh file instead of rotating an empty one.
            if (file_ && size_ + line.size() + 1 > maxFileBytes_ && size_ > 0) rotateLocked();
            if (!file_ && !openLocked(path)) return;  // nowhere to write: drop, never fail the caller
            // size_ grows only when both the line and its newline were written.
            if (std::fwrite(line.data(), 1, line.size(), file_) == line.size() && std::fputc('\n', file_) != EOF) {
                size_ += line.size() + 1;
            }
        }
        if (file_) {
            std::fflush(file_);
            // Counts one flush per call that had an open file, so tests can check that a batch is
            // flushed once.
            ++flushes_;
        }
    }

    std::size_t flushes() {
        std::lock_guard lock(mutex_);
        return flushes_;
    }

    std::filesystem::path path() {
        std::lock_guard lock(mutex_);
        return currentPathLocked();
    }

    void setFolder(std::optional<std::filesystem::path> folder) {
        std::lock_guard lock(mutex_);
        folder_ = std::move(folder);
        // Closing makes the next write open the file in the new folder.
        closeLocked();
    }

    bool hasTestFolder() {
        std::lock_guard lock(mutex_);
        return folder_.has_value();
    }

    void setRotation(std::size_t maxFileBytes, int keptOldFiles) {
        std::lock_guard lock(mutex_);
        maxFileBytes_ = maxFileBytes;
        keptOldFiles_ = keptOldFiles;
    }

    int keptOldFiles() {
        std::lock_guard lock(mutex_);
        return keptOldFiles_;
    }

private:
    std::filesystem::path currentPathLocked() const {
        // A test folder replaces the logs folder under the application's state directory.
        const std::filesystem::path folder = folder_ ? *folder_ : appStateDir() / "logs";
        return folder / "tolvane.log";
    }

    // Log entries can name the user's files and folders: the files are the
    // user's alone (0600, also a file an older run left wider open), in a
    // folder only the user can enter.
    bool openLocked(const std::filesystem::path& path) {
        std::error_code error;
        createPrivateDirectories(path.parent_path());
        // O_APPEND puts every write at the end of the file. The 0600 mode only counts when open
        // creates the file, so fchmod follows.
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        ::fchmod(fd, 0600);
        file_ = ::fdopen(fd, "a");
        if (!file_) {
            ::close(fd);
            return false;
        }
        openPath_ = path;
        const auto size = std::filesystem::file_size(path, error);
        // The size starts from what is already on disk, so lines appended to an existing file
        // count toward the limit. A size that cannot be read counts as 0.
        size_ = error ? 0 : static_cast<std::size_t>(size);
        return true;
    }

    void closeLocked() {
        if (file_) std::fclose(file_);
        file_ = nullptr;
        size_ = 0;
    }

    // tolvane.log -> .1 -> .2 ... ; the oldest beyond the limit is removed.
    void rotateLocked() {
        const std::filesystem::path path = openPath_;
        closeLocked();
        std::error_code error;
        auto numbered = [&](int n) { return std::filesystem::path(path.string() + "." + std::to_string(n)); };
        // With no old files kept, the current file is deleted, and the next write opens an empty
        // one.
        if (keptOldFiles_ <= 0) {
            std::filesystem::remove(path, error);
            return;
        }
        // With three kept: .3 is removed, .2 becomes .3, .1 becomes .2, and tolvane.log becomes
        // .1. A missing file just leaves a gap.
        std::filesystem::remove(numbered(keptOldFiles_), error);
        // Going down from the highest number moves each file out of the way before the one below
        // takes its name.
        for (int n = keptOldFiles_ - 1; n >= 1; --n) {
            if (std::filesystem::exists(numbered(n), error)) std::filesystem::rename(numbered(n), numbered(n + 1), error);
        }
        std::filesystem::rename(path, numbered(1), error);
    }

    std::mutex mutex_;
    std::optional<std::filesystem::path> folder_;
    std::FILE* file_ = nullptr;
    std::filesystem::path openPath_;
    std::size_t size_ = 0;
    std::size_t maxFileBytes_ = kDefaultMaxFileBytes;
    int keptOldFiles_ = kDefaultKeptOldFiles;
    std::size_t flushes_ = 0;
};

FileSink& fileSink() {
    static FileSink* sink = new FileSink;  // lives to the end, also for logging from static destructors
    return *sink;
}

bool useJournal() {
    // The journal is probed once per process; a journal that starts listening later is not seen. A
    // test folder forces the file even while the journal listens.
    static const bool listens = journalListens();
    return listens && !fileSink().hasTestFolder();
}

// A backslash is escaped too, so escaping can be undone: a real tab becomes the two characters \t,
// and a literal \t in the text becomes \\t.
void appendEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
}

std::string unescaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        out += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

std::string isoTime(WallTime time) {
    using namespace std::chrono;
    // For times before the epoch, division truncates toward zero. For -1 µs, seconds is 0 and
    // fraction is -1, which the correction turns into 1969-12-31T23:59:59.999999Z.
    const auto micros = duration_cast<microseconds>(time.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
    long fraction = static_cast<long>(micros % 1'000'000);
    if (fraction < 0) {
        fraction += 1'000'000;
        --seconds;
    }
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", parts.tm_year + 1900, parts.tm_mon + 1,
                       parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, fraction);
}

std::optional<WallTime> parseIsoTime(std::string_view text) {
    std::tm parts{};
    int fraction = 0;
    char zone = 0;
    const std::string copy(text);
    // All eight conversions must succeed and the zone must be 'Z', so a time without a fraction or
    // with another zone is no entry.
    if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%6d%c", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                    &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &fraction, &zone) != 8 ||
        zone != 'Z') {
        return std::nullopt;
    }
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    // timegm reads the fields as UTC, the inverse of gmtime_r in isoTime.
    const std::time_t seconds = ::timegm(&parts);
    // A line dated where the clock's time type cannot reach (the year 9999)
    // is no entry: converting it would overflow.
    if (!checkedFromUnixSeconds(static_cast<double>(seconds)) || fraction < 0) return std::nullopt;
    return WallTime(std::chrono::seconds(seconds)) + std::chrono::microseconds(fraction);
}

std::optional<LogLevel> levelNamed(std::string_view name) {
    // Compares against each level's written name; a name that matches none is no level.
    for (LogLevel level : {LogLevel::debug, LogLevel::info, LogLevel::notice, LogLevel::error, LogLevel::fault}) {
        if (systemLogLevelName(level) == name) return level;
    }
    return std::nullopt;
}

}  // namespace

std::string_view systemLogLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return "Debug";
        case LogLevel::info: return "Info";
        case LogLevel::notice: return "Notice";
        case LogLevel::error: return "Error";
        case LogLevel::fault: return "Fault";
    }
    // Reached only for a value outside the named cases.
    return "Notice";
}

std::string formatSystemLogLine(const SystemLogFileEntry& entry) {
    // The fields are time, level, process id, subsystem, category and message. Only the last three
    // can hold tabs or newlines, so only they are escaped.
    std::string line = fmt::format("{}\t{}\t{}\t", isoTime(entry.time), systemLogLevelName(entry.level), entry.processId);
    appendEscaped(line, entry.subsystem);
    line += '\t';
    appendEscaped(line, entry.category);
    line += '\t';
    appendEscaped(line, entry.message);
    return line;
}

std::optional<SystemLogFileEntry> parseSystemLogLine(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    // Exactly five tab-ended fields are split off, and everything after the fifth tab is the
    // message. A line with fewer than five tabs is no entry.
    while (fields.size() < 5) {
        const std::size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) return std::nullopt;
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    fields.push_back(line.substr(start));  // the message may not hold a raw tab, but stay lenient

    SystemLogFileEntry entry;
    const auto time = parseIsoTime(fields[0]);
    const auto level = levelNamed(fields[1]);
    if (!time || !level) return std::nullopt;
    char* end = nullptr;
    const std::string pid(fields[2]);
    // The end pointer must reach the string's end, so an empty id or one like "12a" rejects the
    // line.
    entry.processId = std::strtol(pid.c_str(), &end, 10);
    if (pid.empty() || *end != '\0') return std::nullopt;
    entry.time = *time;
    entry.level = *level;
    entry.subsystem = unescaped(fields[3]);
    entry.category = unescaped(fields[4]);
    entry.message = unescaped(fields[5]);
    return entry;
}

std::filesystem::path systemLogFilePath() { return fileSink().path(); }

std::vector<std::filesystem::path> systemLogFiles() {
    const std::filesystem::path current = systemLogFilePath();
    std::vector<std::filesystem::path> files;
    std::error_code error;
    if (std::filesystem::exists(current, error)) files.push_back(current);
    // The current file comes first, then .1, .2 and so on in order. Files that do not exist are
    // skipped.
    for (int n = 1; n <= fileSink().keptOldFiles(); ++n) {
        std::filesystem::path old(current.string() + "." + std::to_string(n));
        if (std::filesystem::exists(old, error)) files.push_back(old);
    }
    return files;
}

bool systemLogUsesJournal() { return useJournal(); }

void setSystemLogFolderForTesting(std::optional<std::filesystem::path> folder) { fileSink().setFolder(std::move(folder)); }

void setSystemLogRotationForTesting(std::size_t maxFileBytes, int keptOldFiles) {
    fileSink().setRotation(maxFileBytes, keptOldFiles);
}

void systemLogWrite(LogLevel level, std::string_view subsystem, std::string_view category, std::string_view message) {
    if (useJournal()) {
        writeToJournal(level, subsystem, category, message);
        return;
    }
    // Stamped with the real time, as the journal would: an entry records when
    // it happened, also while a test moves the application's clock by hand.
    SystemLogFileEntry entry{std::chrono::system_clock::now(), level, static_cast<long>(::getpid()), std::string(subsystem),
                             std::string(category), std::string(message)};
    fileSink().write(formatSystemLogLine(entry));
}

void systemLogWriteAll(const std::vector<SystemLogEntryToWrite>& entries) {
    if (entries.empty()) return;
    if (useJournal()) {
        for (const auto& entry : entries) writeToJournal(entry.level, entry.subsystem, entry.category, entry.message);
        return;
    }
    // The process id is read once for the whole batch.
    const long processId = static_cast<long>(::getpid());
    std::vector<std::string> lines;
    lines.reserve(entries.size());
    for (const auto& entry : entries) {
        // Each entry is stamped separately, so entries of one batch can carry slightly different
        // times.
        lines.push_back(formatSystemLogLine(SystemLogFileEntry{std::chrono::system_clock::now(), entry.level, processId,
                                                               std::string(entry.subsystem),
                                                               std::string(entry.category), std::string(entry.message)}));
    }
    // The whole batch is written under one lock, so lines from other threads cannot come between
    // its lines.
    fileSink().writeAll(lines.data(), lines.size());
}

std::size_t systemLogFileFlushesForTesting() { return fileSink().flushes(); }

void systemLogGeneral(LogLevel level, std::string_view message) {
    // Entries from here go under the "general" category, with the bundle identifier (or the
    // fallback) as the subsystem.
    systemLogWrite(level, bundleSubsystem(), "general", message);
}

}  // namespace tolvane
