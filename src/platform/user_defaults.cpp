#include "platform/user_defaults.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "platform/app_paths.h"
#include "platform/base64.h"
#include "platform/bounded_json.h"
#include "platform/checked_numbers.h"
#include "platform/system_log.h"

namespace tolvane {
namespace {

// Binary values are kept as {"$data": "<base64>"} so the file stays text.
constexpr const char* kDataMarker = "$data";

std::mutex sharedMutex;
std::map<std::string, std::shared_ptr<UserDefaults>>& sharedSuites() {
    static std::map<std::string, std::shared_ptr<UserDefaults>> suites;
    return suites;
}

// The file that `file` finally names, following symbolic links (relative
// ones from their own folder), so settings kept elsewhere through a link are
// read and written there and the link stays a link. A missing file is its
// own answer; a loop or an unreadable link is an error.
std::optional<std::filesystem::path> followLinks(const std::filesystem::path& file, std::error_code& error) {
    constexpr int maxLinks = 40;  // as the kernel's own limit
    std::filesystem::path current = file;
    for (int link = 0; link <= maxLinks; ++link) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) {
            if (errno == ENOENT) return current;
            error = {errno, std::generic_category()};
            return std::nullopt;
        }
        if (!S_ISLNK(info.st_mode)) return current;
        std::filesystem::path target = std::filesystem::read_symlink(current, error);
        if (error) return std::nullopt;
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    return std::nullopt;
}

// The whole content of a regular file. Anything else (a folder, a FIFO, a
// device) is an error rather than empty settings; so is a file too large to
// be settings.
std::optional<std::string> readWholeFile(const std::filesystem::path& file, std::error_code& error) {
    constexpr std::size_t maxSettingsBytes = 64 * 1024 * 1024;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = {errno, std::generic_category()};
        return std::nullopt;
    }
    std::string contents;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error = {errno, std::generic_category()};
    } else if (!S_ISREG(info.st_mode)) {
        error = std::make_error_code(S_ISDIR(info.st_mode) ? std::errc::is_a_directory : std::errc::invalid_argument);
    } else if (static_cast<std::uint64_t>(info.st_size) > maxSettingsBytes) {
        error = std::make_error_code(std::errc::file_too_large);
    } else {
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t count = ::read(fd, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) continue;
            if (count < 0) {
                error = {errno, std::generic_category()};
                break;
            }
            if (count == 0) break;
            contents.append(buffer, static_cast<std::size_t>(count));
            if (contents.size() > maxSettingsBytes) {
                error = std::make_error_code(std::errc::file_too_large);
                break;
            }
        }
    }
    ::close(fd);
    if (error) return std::nullopt;
    return contents;
}

// Renames `file` to the first free name of <file>.damaged, <file>.damaged.2,
// ...; an existing name is never replaced.
std::optional<std::filesystem::path> moveAsideUnderFreeName(const std::filesystem::path& file,
                                                            std::error_code& error) {
    constexpr int maxCopies = 100;
    for (int copy = 1; copy <= maxCopies; ++copy) {
        std::filesystem::path name = file.string() + ".damaged" + (copy == 1 ? "" : "." + std::to_string(copy));
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) return name;
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS) {
            error = {errno, std::generic_category()};
            return std::nullopt;
        }
        // A file system without the no-replace rename: a hard link refuses an
        // existing name just the same.
        if (::link(file.c_str(), name.c_str()) == 0) {
            ::unlink(file.c_str());
            return name;
        }
        if (errno == EEXIST) continue;
        error = {errno, std::generic_category()};
        return std::nullopt;
    }
    error = std::make_error_code(std::errc::file_exists);
    return std::nullopt;
}

}  // namespace

UserDefaults::UserDefaults(std::filesystem::path file, std::shared_ptr<Executor> writer)
    : file_(std::move(file)),
      writer_(writer ? std::move(writer) : std::make_shared<SerialExecutor>("settings-writer")) {
    load();
}

UserDefaults::~UserDefaults() {
    // A writer of our own runs what is queued as it goes; one shared with
    // others may outlive this suite, so the queued write is made here.
    bool queued = false;
    {
        std::lock_guard lock(mutex_);
        queued = writeQueued_;
    }
    if (queued) writeQueued();
}

void UserDefaults::load() {
    std::lock_guard lock(mutex_);
    std::error_code error;
    const auto target = followLinks(file_, error);
    if (!target) return refuseWritesLocked(fmt::format("its links cannot be followed ({})", error.message()));
    const auto contents = readWholeFile(*target, error);
    if (!contents) {
        if (error == std::errc::no_such_file_or_directory) return;  // not written yet: an empty suite
        return refuseWritesLocked(fmt::format("it cannot be read ({})", error.message()));
    }
    auto parsed = parseBoundedJSONOrNothing(*contents);
    if (parsed && parsed->is_object()) {
        stored_ = std::move(*parsed);
        return;
    }
    const auto setAside = moveAsideUnderFreeName(*target, error);
    if (!setAside) return refuseWritesLocked(fmt::format("it is damaged and cannot be set aside ({})", error.message()));
    systemLogGeneral(LogLevel::error, fmt::format("The settings file {} was damaged; it was kept as {} and the "
                                                  "settings start empty.",
                                                  target->string(), setAside->string()));
}

void UserDefaults::refuseWritesLocked(const std::string& reason) {
    refusal_ = reason;
    systemLogGeneral(LogLevel::error, fmt::format("The settings file {} is left as it is and changes will not be "
                                                  "saved: {}.",
                                                  file_.string(), reason));
}

bool UserDefaults::isWritable() const {
    std::lock_guard lock(mutex_);
    return !refusal_;
}

std::shared_ptr<UserDefaults> UserDefaults::forSuite(const std::string& suiteName) {
    std::lock_guard lock(sharedMutex);
    auto& slot = sharedSuites()[suiteName];
    if (!slot) slot = std::make_shared<UserDefaults>(appConfigDir() / (suiteName + ".json"));
    return slot;
}

std::shared_ptr<UserDefaults> UserDefaults::standard() { return forSuite("standard"); }

void UserDefaults::resetSharedForTesting() {
    std::lock_guard lock(sharedMutex);
    sharedSuites().clear();
}

nlohmann::json UserDefaults::object(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (auto it = stored_.find(key); it != stored_.end()) return *it;
    if (auto it = registered_.find(key); it != registered_.end()) return *it;
    return nullptr;
}

bool UserDefaults::contains(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return stored_.contains(key);
}

bool UserDefaults::boolValue(const std::string& key) const {
    const auto value = object(key);
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0.0;
    if (value.is_string()) {
        const auto text = value.get<std::string>();
        if (text == "true" || text == "YES" || text == "yes") return true;
        try {
            return std::stod(text) != 0.0;
        } catch (...) {
            return false;
        }
    }
    return false;
}

std::int64_t UserDefaults::integer(const std::string& key) const {
    const auto value = object(key);
    // A number beyond int64 (1e300 edited into the file) reads as absent.
    if (value.is_number_integer()) return wholeNumberFromJSON<std::int64_t>(value).value_or(0);
    if (value.is_number()) return wholeNumberFromDouble<std::int64_t>(std::trunc(value.get<double>())).value_or(0);
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_string()) {
        try {
            return std::stoll(value.get<std::string>());
        } catch (...) {
            return 0;
        }
    }
    return 0;
}

double UserDefaults::doubleValue(const std::string& key) const {
    const auto value = object(key);
    if (value.is_number()) return value.get<double>();
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_string()) {
        try {
            return std::stod(value.get<std::string>());
        } catch (...) {
            return 0.0;
        }
    }
    return 0.0;
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    const auto value = object(key);
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number()) return value.dump();
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> UserDefaults::data(const std::string& key) const {
    const auto value = object(key);
    if (value.is_object() && value.contains(kDataMarker) && value[kDataMarker].is_string()) {
        return base64Decode(value[kDataMarker].get<std::string>());
    }
    return std::nullopt;
}

void UserDefaults::storeLocked(const std::string& key, nlohmann::json value) {
    if (value.is_null()) {
        stored_.erase(key);
    } else {
        stored_[key] = std::move(value);
    }
    ++changes_;
}

UserDefaults::Snapshot UserDefaults::snapshotLocked() const { return {changes_, stored_.dump(2)}; }

bool UserDefaults::set(const std::string& key, nlohmann::json value) {
    Snapshot snapshot;
    {
        std::lock_guard lock(mutex_);
        storeLocked(key, std::move(value));
        if (refusal_) return false;  // logged when the file was found unreadable
        snapshot = snapshotLocked();
    }
    return write(snapshot);
}

bool UserDefaults::setSoon(const std::string& key, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    storeLocked(key, std::move(value));
    if (refusal_) return false;
    if (!writeQueued_) {
        writeQueued_ = true;
        writer_->async([this] { writeQueued(); });
    }
    return true;
}

bool UserDefaults::removeSoon(const std::string& key) { return setSoon(key, nullptr); }

void UserDefaults::writeQueued() {
    Snapshot snapshot;
    {
        std::lock_guard lock(mutex_);
        if (!writeQueued_) return;  // written by the destructor already
        writeQueued_ = false;
        snapshot = snapshotLocked();
    }
    write(snapshot);
}

bool UserDefaults::setData(const std::string& key, const std::vector<std::uint8_t>& bytes) {
    return set(key, nlohmann::json{{kDataMarker, base64Encode(bytes)}});
}

bool UserDefaults::remove(const std::string& key) { return set(key, nullptr); }

void UserDefaults::registerDefaults(const nlohmann::json& defaults) {
    if (!defaults.is_object()) return;
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : defaults.items()) registered_[key] = value;
}

bool UserDefaults::write(const Snapshot& snapshot) {
    // The values are read under mutex_ and written under writeMutex_ alone:
    // reads and changes go on while the disk takes its time.
    std::lock_guard writing(writeMutex_);
    if (snapshot.change <= written_) return true;  // a later write held this change too
    std::error_code error;
    const auto target = followLinks(file_, error);
    if (target) error = writeFileAtomicallyReportingError(*target, snapshot.text);
    if (!error) {
        written_ = snapshot.change;
        return true;
    }
    systemLogGeneral(LogLevel::error,
                     fmt::format("Could not save the settings file {}: {}", file_.string(), error.message()));
    return false;
}

}  // namespace tolvane
