/*
 * Starts Xvfb on a display it chooses, learns the number through a pipe given with -displayfd, and
 * optionally starts openbox on it and waits until it owns the screen. The constructor polls the
 * pipe in 200 ms steps for up to 30 s until a newline arrives, checks that only digits came, and
 * stores the number in display_, on which started() and name() depend. Any later failure,
 * openbox's included, clears display_ and sets failure_, so started() covers both servers
 * together. sanitizerOptionsForXClients() stands apart: it rewrites the inherited ASAN_OPTIONS.
 */
#include "support/xvfb_display.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>

#include "support/x_screen.h"

namespace tolvane::test {

std::optional<std::string> XvfbDisplay::executable() {
    return installedProgram({"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"});
}

XvfbDisplay::XvfbDisplay(const std::string& screen, WindowManager manager) {
    const auto program = executable();
    if (!program) {
        failure_ = "Xvfb is not installed (package xvfb)";
        return;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        failure_ = "no pipe for Xvfb's display number";
        return;
    }
    // Xvfb picks a free display and writes its number to -displayfd, so
    // parallel tests never race for one; only the write end reaches it.
    const bool started = server_.start(
        {*program, "-displayfd", std::to_string(ends[1]), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, {},
        ends[1]);
    ::close(ends[1]);
    // The write end is closed here first so read() sees end of file once Xvfb closes or exits,
    // instead of waiting out the deadline.
    if (!started) {
        ::close(ends[0]);
        failure_ = "could not start Xvfb";
        return;
    }

    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd wait{ends[0], POLLIN, 0};
        // A timeout or an interrupted poll retries until the deadline.
        if (::poll(&wait, 1, 200) <= 0) continue;
        std::array<char, 32> bytes{};
        const ssize_t got = ::read(ends[0], bytes.data(), bytes.size());
        // End of file or an error: Xvfb closed the pipe or exited before a full line arrived.
        if (got <= 0) break;
        number.append(bytes.data(), static_cast<std::size_t>(got));
        if (number.find('\n') != std::string::npos) break;
    }
    ::close(ends[0]);
    // Accepts something like "7\n"; the 8-character bound keeps atoi well below int overflow.
    if (number.empty() || number.find_first_not_of("0123456789\n") != std::string::npos || number.size() > 8) {
        failure_ = "Xvfb named no display";
        return;
    }
    // atoi stops at the newline.
    display_ = std::atoi(number.c_str());
    if (manager == WindowManager::openbox) startWindowManager();
}

void XvfbDisplay::startWindowManager() {
    const auto program = installedProgram({"/usr/bin/openbox", "/usr/local/bin/openbox"});
    if (!program) {
        failure_ = "openbox is not installed (package openbox)";
        // Clearing the number makes started() false, though Xvfb keeps running until this object
        // ends.
        display_.reset();
        return;
    }
    // No session manager, the system's configuration: the same frames on
    // every machine that has the package.
    if (!windowManager_.start({*program, "--sm-disable"}, {{"DISPLAY", name()}})) {
        failure_ = "could not start openbox";
        display_.reset();
        return;
    }
    // A separate connection checks the EWMH marker every 50 ms; no connection, an exited openbox
    // or the deadline all end as failure.
    const auto screen = XScreen::connect(name());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (screen && windowManager_.running() && std::chrono::steady_clock::now() < deadline) {
        if (screen->windowManagerRunning()) return;
        ::poll(nullptr, 0, 50);
    }
    failure_ = "openbox did not take the screen";
    display_.reset();
}

std::string XvfbDisplay::sanitizerOptionsForXClients() {
    const char* inherited = std::getenv("ASAN_OPTIONS");
    std::string options = inherited ? inherited : "";
    const std::string strict = "strict_string_checks=1";
    // Searches from the start each time; the replacement no longer contains the searched text, so
    // every occurrence is rewritten and the loop ends.
    for (auto at = options.find(strict); at != std::string::npos; at = options.find(strict)) {
        options.replace(at, strict.size(), "strict_string_checks=0");
    }
    return options;
}

}  // namespace tolvane::test
