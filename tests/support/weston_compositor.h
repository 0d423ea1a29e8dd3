#pragma once
// A Wayland compositor of the test's own (Weston's headless back end), for
// tests that run the application on Wayland. It has no seat: no keyboard,
// no pointer, nothing ever activates a window, as in a headless or remote
// session. Its runtime folder is private (0700); the compositor ends with
// this object.

#include <filesystem>
#include <optional>
#include <string>

#include "support/server_process.h"
#include "support/temp_dir.h"

namespace tolvane::test {

class WestonCompositor {
public:
    // Starts Weston with one output of the given size; started() tells
    // whether it listens (Weston may not be installed).
    explicit WestonCompositor(int width = 1280, int height = 900);
    WestonCompositor(const WestonCompositor&) = delete;
    WestonCompositor& operator=(const WestonCompositor&) = delete;

    bool started() const { return started_; }
    // The socket's absolute path, the value for WAYLAND_DISPLAY: a client
    // keeps its own XDG_RUNTIME_DIR.
    std::string displayName() const { return socket_.string(); }
    // Why it did not start, for a skip's message.
    const std::string& failure() const { return failure_; }
    // What the compositor logged, for a failure's message.
    std::string log() const;

    static std::optional<std::string> executable();

private:
    TempDir runtime_;
    std::filesystem::path socket_;
    ServerProcess server_;  // stopped with this object, before its folder goes
    bool started_ = false;
    std::string failure_;
};

}  // namespace tolvane::test
