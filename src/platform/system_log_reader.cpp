/*
 * Reads back the entries this process wrote to the system log, from whichever sink the writer
 * uses, as SystemLogFileEntry values oldest first. readOwnSystemLogEntries picks the journal
 * reader or the file reader through systemLogUsesJournal. Both readers raise `since` to
 * processStartTime, so entries of an earlier process with the same id are left out, and both
 * return an empty list at once for an empty category list. The journal reader narrows the journal
 * with matches on _PID, _BOOT_ID and the category field, then rechecks each timestamp. The file
 * reader parses every line of the rotated files and filters by process id, time and category
 * itself.
 */
#include "platform/system_log_reader.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <systemd/sd-id128.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

namespace tolvane {
namespace {

// The journal fields that system_log.cpp writes with every entry.
constexpr const char* kCategoryField = "TOLVANE_CATEGORY";
constexpr const char* kSubsystemField = "TOLVANE_SUBSYSTEM";
constexpr const char* kLevelField = "TOLVANE_LEVEL";
// Longest field value read from the journal; longer ones are cut there.
constexpr std::size_t kFieldLimit = 1 << 20;

// With no list every category passes; with one, the name must be equal byte for byte, so "Sync"
// does not match "sync".
bool wanted(const std::string& category, const std::optional<std::vector<std::string>>& categories) {
    return !categories || std::find(categories->begin(), categories->end(), category) != categories->end();
}

// sd_journal_get_data yields "NAME=value" bytes with no terminating NUL, so the view is built from
// the given length and the name plus '=' is cut off; for "MESSAGE" with data "MESSAGE=hi" the
// prefix is 8 and the result is "hi". A missing field gives nothing, and values are cut at the
// threshold that readOwnJournalEntries sets.
std::optional<std::string> field(sd_journal* journal, const char* name) {
    const void* data = nullptr;
    std::size_t length = 0;
    if (sd_journal_get_data(journal, name, &data, &length) < 0) return std::nullopt;
    const std::string_view text(static_cast<const char*>(data), length);
    const std::size_t prefix = std::char_traits<char>::length(name) + 1;  // "NAME="
    if (text.size() < prefix) return std::nullopt;
    return std::string(text.substr(prefix));
}

// Inverts systemLogLevelName by trying each level; any other text, such as "info" in lower case,
// gives nothing and the caller falls back to PRIORITY.
std::optional<LogLevel> levelFromName(const std::string& name) {
    for (LogLevel level : {LogLevel::debug, LogLevel::info, LogLevel::notice, LogLevel::error, LogLevel::fault}) {
        if (systemLogLevelName(level) == name) return level;
    }
    return std::nullopt;
}

// syslog priorities, for entries written by others in this process.
LogLevel levelFromPriority(const std::optional<std::string>& priority) {
    // Only a single digit is mapped; a missing or longer value counts as notice.
    if (!priority || priority->size() != 1) return LogLevel::notice;
    switch ((*priority)[0]) {
        case '7': return LogLevel::debug;
        case '6': return LogLevel::info;
        case '5': return LogLevel::notice;
        // Warning (4) and error (3) both become error, while emergency, alert and critical (0 to
        // 2) become fault.
        case '3':
        case '4': return LogLevel::error;
        case '0':
        case '1':
        case '2': return LogLevel::fault;
        default: return LogLevel::notice;
    }
}

// Times before the epoch clamp to 0, because the journal's seek position and timestamps are
// unsigned microseconds.
std::uint64_t microsecondsSinceEpoch(WallTime time) {
    const auto count = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
    return count > 0 ? static_cast<std::uint64_t>(count) : 0;
}

}  // namespace

// Worked once per process by the static's initializer. With btime 1000, 250 ticks and 100 ticks
// per second, the start is 999 s + 2.5 s = 1001.5 s after the epoch.
WallTime processStartTime() {
    static const WallTime start = [] {
        // Field 22 of /proc/self/stat: clock ticks since boot; /proc/stat's
        // "btime": the boot time in seconds since the epoch.
        std::ifstream stat("/proc/self/stat");
        std::string line;
        std::getline(stat, line);
        // The last ')' ends the command name even when the name holds ')' itself; skipping ") "
        // makes the first word read field 3, hence the index starting at 3.
        const auto close = line.rfind(')');  // the command name may hold blanks
        if (close == std::string::npos) return WallTime{};
        std::istringstream fields(line.substr(close + 2));
        std::string value;
        unsigned long long ticks = 0;
        for (int index = 3; fields >> value; ++index) {
            if (index == 22) {
                ticks = std::strtoull(value.c_str(), nullptr, 10);
                break;
            }
        }
        std::ifstream systemStat("/proc/stat");
        unsigned long long bootSeconds = 0;
        for (std::string name; systemStat >> name;) {
            if (name == "btime") {
                systemStat >> bootSeconds;
                break;
            }
            // Not this line's name: skip the rest of it.
            systemStat.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        }
        const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
        // The epoch is returned when the boot time is unknown, so the std::max in the readers
        // leaves `since` as given.
        if (bootSeconds == 0 || ticksPerSecond <= 0) return WallTime{};
        // The boot time is given in whole seconds: round down by one more so
        // no entry of this process falls before it.
        const auto sinceBoot = std::chrono::microseconds(ticks * 1'000'000ULL / static_cast<unsigned long long>(ticksPerSecond));
        return WallTime(std::chrono::seconds(bootSeconds) - std::chrono::seconds(1)) +
               std::chrono::duration_cast<WallTime::duration>(sinceBoot);
    }();
    return start;
}

std::optional<std::vector<SystemLogFileEntry>> readOwnJournalEntries(
    WallTime since, const std::optional<std::vector<std::string>>& categories) {
    // Returned before any match is added: a list with no category match would otherwise let every
    // category through.
    if (categories && categories->empty()) return std::vector<SystemLogFileEntry>{};
    since = std::max(since, processStartTime());
    sd_journal* journal = nullptr;
    // Only this machine's journal files are opened; the owner below closes the journal on every
    // return path.
    if (sd_journal_open(&journal, SD_JOURNAL_LOCAL_ONLY) < 0) return std::nullopt;
    const std::unique_ptr<sd_journal, decltype(&sd_journal_close)> owner(journal, &sd_journal_close);
    // Bounds what sd_journal_get_data returns for each field, so `field` sees at most kFieldLimit
    // bytes.
    sd_journal_set_data_threshold(journal, kFieldLimit);

    // Fields of one name are alternatives; different names must all hold.
    const std::string pid = "_PID=" + std::to_string(::getpid());
    if (sd_journal_add_match(journal, pid.data(), pid.size()) < 0) return std::nullopt;
    sd_id128_t boot;
    // The boot match is added only when the boot id can be read; otherwise the process id alone
    // selects entries.
    if (sd_id128_get_boot(&boot) == 0) {
        char bootText[SD_ID128_STRING_MAX];
        const std::string bootMatch = std::string("_BOOT_ID=") + sd_id128_to_string(boot, bootText);
        if (sd_journal_add_match(journal, bootMatch.data(), bootMatch.size()) < 0) return std::nullopt;
    }
    if (categories) {
        // The set removes duplicate names, so each category is added as one alternative of the
        // TOLVANE_CATEGORY field.
        for (const auto& category : std::set<std::string>(categories->begin(), categories->end())) {
            const std::string match = std::string(kCategoryField) + "=" + category;
            if (sd_journal_add_match(journal, match.data(), match.size()) < 0) return std::nullopt;
        }
    }
    // The seek only places the cursor; entries are still checked one by one below.
    if (sd_journal_seek_realtime_usec(journal, microsecondsSinceEpoch(since)) < 0) return std::nullopt;

    std::vector<SystemLogFileEntry> entries;
    const std::uint64_t sinceMicroseconds = microsecondsSinceEpoch(since);
    for (;;) {
        const int step = sd_journal_next(journal);
        if (step < 0) return std::nullopt;
        if (step == 0) break;
        std::uint64_t realtime = 0;
        // Entries without a readable timestamp, or older than `since`, are skipped rather than
        // ending the loop.
        if (sd_journal_get_realtime_usec(journal, &realtime) < 0 || realtime < sinceMicroseconds) continue;
        SystemLogFileEntry entry;
        entry.time = WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::microseconds(realtime)));
        // The _PID match guarantees this process's id, so it is not read from the entry.
        entry.processId = static_cast<long>(::getpid());
        entry.category = field(journal, kCategoryField).value_or("");
        entry.subsystem = field(journal, kSubsystemField).value_or("");
        entry.message = field(journal, "MESSAGE").value_or("");
        const auto levelName = field(journal, kLevelField);
        const auto level = levelName ? levelFromName(*levelName) : std::nullopt;
        // The level name written by system_log.cpp wins; without it, or with a name levelFromName
        // does not know, the syslog PRIORITY decides.
        entry.level = level.value_or(levelFromPriority(field(journal, "PRIORITY")));
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<std::vector<SystemLogFileEntry>> readOwnLogFileEntries(
    WallTime since, const std::optional<std::vector<std::string>>& categories) {
    if (categories && categories->empty()) return std::vector<SystemLogFileEntry>{};
    since = std::max(since, processStartTime());
    const long pid = static_cast<long>(::getpid());
    auto files = systemLogFiles();  // newest first
    // systemLogFiles lists newest first; reversed, the oldest file is read first and lines within
    // a file are in append order, so the result is oldest first.
    std::reverse(files.begin(), files.end());
    std::vector<SystemLogFileEntry> entries;
    bool readAny = files.empty();  // no file yet: nothing was written, which is no failure
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        if (!in) continue;  // rotated away meanwhile
        readAny = true;
        // Read what the file held when opened: a writer appending meanwhile
        // must not keep the reader going.
        std::error_code sizeError;
        const auto size = std::filesystem::file_size(path, sizeError);
        std::uintmax_t consumed = 0;
        // Stops at a size error, at the size found after opening, or at end of file; each line
        // counts its length plus its line feed, so two 49-byte lines in a 100-byte file end the
        // loop even if more was appended.
        for (std::string line; !sizeError && consumed < size && std::getline(in, line);) {
            consumed += line.size() + 1;
            auto entry = parseSystemLogLine(line);
            // Lines that do not parse are passed over without failing the read.
            if (!entry || entry->processId != pid || entry->time < since || !wanted(entry->category, categories)) {
                continue;
            }
            entries.push_back(std::move(*entry));
        }
    }
    // Nothing is returned only when files were listed but none could be opened.
    if (!readAny) return std::nullopt;
    return entries;
}

std::optional<std::vector<SystemLogFileEntry>> readOwnSystemLogEntries(
    WallTime since, const std::optional<std::vector<std::string>>& categories) {
    return systemLogUsesJournal() ? readOwnJournalEntries(since, categories) : readOwnLogFileEntries(since, categories);
}

}  // namespace tolvane
