#pragma once
// The shard's own keyring (scripts/with-test-keyring.sh: a real
// gnome-keyring-daemon on a private session bus), driven from the test
// process as a desktop leaves it: locked, as at a start on a machine that
// logs in automatically, with its unlock prompt (the desktop's prompter,
// which the bus starts) shown on the test's own X server, where the test
// answers or cancels it as a person would.
//
// Every call goes to the bus directly and waits at most a few seconds.

#include <map>
#include <optional>
#include <string>

namespace tolvane::test {

class TestKeyring {
public:
    // Whether this process runs beside the test keyring; tests skip without it.
    static bool available();
    // The login keyring's password, which its unlock prompt asks for.
    static std::string password();

    // Locks the default collection; false (and `failure` says why) when it
    // stays unlocked.
    static bool lock(std::string& failure);
    // Unlocks it without a prompt (the daemon's own call for its password),
    // so tests after this one find it as the harness made it.
    static bool unlock(std::string& failure);
    // Whether the default collection is locked; none when it cannot be asked.
    static std::optional<bool> locked();
    // Whether an item of the collection carries these attributes (locked or not).
    static bool holds(const std::map<std::string, std::string>& attributes);
    // Whether the bus can start the desktop's prompter (gcr's) at all.
    static bool canPrompt();
    // Prompts the bus starts from now on show on `display` (":N").
    static bool promptOn(const std::string& display, std::string& failure);
};

}  // namespace tolvane::test
