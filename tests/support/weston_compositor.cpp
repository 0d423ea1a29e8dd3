#include "support/weston_compositor.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace tolvane::test {

namespace {
constexpr const char* kSocketName = "wayland-tolvane-0";

// Whether something accepts connections on the socket: Weston binds it
// before it listens, so the file alone says too little.
bool accepts(const std::filesystem::path& socket) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket.string();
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
    for (const char* candidate : {"/usr/bin/weston", "/usr/local/bin/weston"}) {
        if (::access(candidate, X_OK) == 0) return std::string(candidate);
    }
    return std::nullopt;
}

WestonCompositor::WestonCompositor(int width, int height) {
    const auto program = executable();
    if (!program) {
        failure_ = "Weston is not installed (package weston)";
        return;
    }
    std::filesystem::permissions(runtime_.path(), std::filesystem::perms::owner_all);
    socket_ = runtime_.path() / kSocketName;
    std::vector<std::string> arguments{*program,
                                       "--backend=headless-backend.so",
                                       std::string("--socket=") + kSocketName,
                                       "--idle-time=0",
                                       "--no-config",
                                       "--width=" + std::to_string(width),
                                       "--height=" + std::to_string(height),
                                       "--log=" + (runtime_.path() / "weston.log").string()};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const std::string runtimeDir = runtime_.path().string();
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
        // Not a nested compositor, whatever the test run's session is.
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("WAYLAND_SOCKET");
        ::unsetenv("DISPLAY");
        const int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, STDIN_FILENO);
            ::dup2(devnull, STDOUT_FILENO);
            ::dup2(devnull, STDERR_FILENO);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (child < 0) {
        failure_ = "could not start Weston";
        return;
    }
    pid_ = child;

    // Weston tells nobody when it is ready: look at its socket until it
    // answers, or until Weston has ended.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (accepts(socket_)) {
            started_ = true;
            return;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            failure_ = "Weston exited at start: " + log();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    failure_ = "Weston did not listen within 30 s: " + log();
}

WestonCompositor::~WestonCompositor() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

std::string WestonCompositor::log() const {
    std::ifstream in(runtime_.path() / "weston.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace tolvane::test
