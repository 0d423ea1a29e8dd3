/*
 * Starts a headless Weston in a private runtime folder and waits until its socket accepts a
 * connection, since Weston sends no readiness signal. The constructor finds the executable,
 * launches it through ServerProcess with the outer session's display variables removed, then
 * probes the socket every 50 ms for up to 30 s, stopping early if the process ends. The outcome
 * lands in started_ or failure_, and log() reads Weston's own log file from the same folder to
 * explain a failure.
 */
#include "support/weston_compositor.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace tolvane::test {

namespace {
constexpr const char* kSocketName = "wayland-tolvane-0";

// Whether something accepts connections on the socket: Weston binds it
// before it listens, so the file alone says too little.
bool accepts(const std::filesystem::path& socket) {
    // SOCK_CLOEXEC keeps this short-lived probe socket out of any process started later.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket.string();
    // sun_path must hold the path and its terminating NUL; a path that cannot fit both is treated
    // as not accepting.
    if (path.size() >= sizeof(address.sun_path)) {
        ::close(fd);
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}
}  // namespace

std::optional<std::string> WestonCompositor::executable() {
    return installedProgram({"/usr/bin/weston", "/usr/local/bin/weston"});
}

WestonCompositor::WestonCompositor(int width, int height) {
    const auto program = executable();
    if (!program) {
        failure_ = "Weston is not installed (package weston)";
        return;
    }
    // The runtime folder is narrowed to its owner alone before Weston creates its socket there.
    std::filesystem::permissions(runtime_.path(), std::filesystem::perms::owner_all);
    // The path is known before launch because --socket fixes the socket's name inside
    // XDG_RUNTIME_DIR.
    socket_ = runtime_.path() / kSocketName;
    const bool launched = server_.start({*program, "--backend=headless-backend.so",
                                        std::string("--socket=") + kSocketName, "--idle-time=0", "--no-config",
                                        "--width=" + std::to_string(width), "--height=" + std::to_string(height),
                                        "--log=" + (runtime_.path() / "weston.log").string()},
                                       // Not a nested compositor, whatever the test run's session is.
                                       {{"XDG_RUNTIME_DIR", runtime_.path().string()},
                                        {"WAYLAND_DISPLAY", std::nullopt},
                                        {"WAYLAND_SOCKET", std::nullopt},
                                        {"DISPLAY", std::nullopt}});
    if (!launched) {
        failure_ = "could not start Weston";
        return;
    }

    // Weston tells nobody when it is ready: look at its socket until it
    // answers, or until Weston has ended.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (accepts(socket_)) {
            started_ = true;
            return;
        }
        // Without this check a Weston that dies at start would cost the full 30 s before failing.
        if (!server_.running()) {
            failure_ = "Weston exited at start: " + log();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    failure_ = "Weston did not listen within 30 s: " + log();
}

// Reads the whole log; a missing or unreadable file yields an empty string.
std::string WestonCompositor::log() const {
    std::ifstream in(runtime_.path() / "weston.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace tolvane::test
