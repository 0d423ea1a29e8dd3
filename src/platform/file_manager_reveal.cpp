/*
 * Reveals an item in the file manager in two tries: a D-Bus ShowItems call on the user's session
 * bus with the item's file URL, and, when that is turned off or fails, the opener program run on
 * the item's parent folder, waiting for it to exit. revealInFileManagerAsync moves the same work
 * onto a two-thread pool that lives for the whole process, and calls the callback there with the
 * outcome.
 */
#include "platform/file_manager_reveal.h"

#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <vector>

#include "platform/executor.h"

extern char** environ;

namespace tolvane {

namespace {

constexpr const char* kService = "org.freedesktop.FileManager1";
constexpr const char* kPath = "/org/freedesktop/FileManager1";
constexpr const char* kInterface = "org.freedesktop.FileManager1";
constexpr std::uint64_t kCallTimeoutMicroseconds = 2'000'000;

// Any failure (no user bus, no owner of the name, an error reply or the two-second timeout) counts
// as false; the reply's content is never read.
bool askFileManager(const std::string& url) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return false;
    sd_bus_set_method_call_timeout(bus, kCallTimeoutMicroseconds);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // ShowItems(as uris, s startup_id)
    const int status =
        sd_bus_call_method(bus, kService, kPath, kInterface, "ShowItems", &error, &reply, "ass", 1, url.c_str(), "");
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return status >= 0;
}

bool runOpener(const std::string& opener, const std::string& folder) {
    std::vector<char*> argv{const_cast<char*>(opener.c_str()), const_cast<char*>(folder.c_str()), nullptr};
    pid_t child = 0;
    if (::posix_spawnp(&child, opener.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    // Retried on EINTR so a signal cannot lose the child's status; a nonzero exit or a death by
    // signal counts as failure.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::string fileURLForPath(const std::filesystem::path& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path.native()) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 0xF];
        }
    }
    return url;
}

RevealOutcome revealInFileManager(const std::filesystem::path& item, const RevealOptions& options) {
    if (item.empty() || !item.is_absolute()) return RevealOutcome::failed;
    if (options.useFileManagerService && askFileManager(fileURLForPath(item))) return RevealOutcome::shownInFileManager;
    // For "/home/u/docs/" the normal form keeps the trailing slash, so the empty file name is
    // dropped first and the parent is "/home/u"; for "/a" the parent is "/", and an empty result
    // also falls back to "/".
    auto parent = item.lexically_normal();
    if (!parent.has_filename()) parent = parent.parent_path();
    parent = parent.parent_path();
    if (parent.empty()) parent = "/";
    // Starting with "-" it could read as an option; an absolute path never does.
    return runOpener(options.opener, parent.string()) ? RevealOutcome::openedParentFolder : RevealOutcome::failed;
}

void revealInFileManagerAsync(std::filesystem::path item, RevealOptions options,
                              std::function<void(RevealOutcome)> done) {
    // Never joined: a file manager that hangs must not hold up the exit.
    static auto* executor = new ConcurrentExecutor("revealInFileManager", 2);
    executor->async([item = std::move(item), options = std::move(options), done = std::move(done)] {
        const auto outcome = revealInFileManager(item, options);
        if (done) done(outcome);
    });
}

}  // namespace tolvane
