#pragma once
// A D-Bus session bus and a gnome-keyring daemon of the test's own, for the
// keyring as a desktop that logs in automatically leaves it: the login
// keyring on disk, its daemon started without its password, so the login
// collection is locked since the daemon loaded it (never unlocked in this
// run). A keyring unlocked once and locked again is another state: its
// daemon still knows what its items are.
//
// The programs under test are pointed at the bus by its address; the
// keyring's unlock prompt (the desktop's prompter, which this bus starts)
// shows on the display given to promptOn(). Every call to the bus waits at
// most a few seconds.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "support/started_program.h"
#include "support/temp_dir.h"

namespace tolvane::test {

class OwnSessionKeyring {
public:
    OwnSessionKeyring();
    ~OwnSessionKeyring();
    OwnSessionKeyring(const OwnSessionKeyring&) = delete;
    OwnSessionKeyring& operator=(const OwnSessionKeyring&) = delete;

    // Whether the bus runs; `failure` says why not.
    bool started() const { return !address_.empty(); }
    const std::string& failure() const { return failure_; }
    // DBUS_SESSION_BUS_ADDRESS for the programs that use this keyring.
    const std::string& address() const { return address_; }
    static std::string password() { return "tolvane-login-keyring"; }

    // Starts the daemon unlocked with the password (as a login with a
    // password does), making the login keyring on the first run.
    bool startUnlocked(std::string& failure);
    // Stops the daemon (its keyring saved on disk) and starts it again
    // without the password: the login collection stays locked.
    bool restartLockedSinceLogin(std::string& failure);
    // Whether the default collection is locked; none when it cannot be asked.
    std::optional<bool> locked();
    // How many items the default collection lists (locked or not).
    std::optional<std::size_t> collectionItems();
    // Whether SearchItems finds an item with these attributes, locked or not.
    bool searchFinds(const std::map<std::string, std::string>& attributes);
    // Prompts the bus starts from now on show on `display` (":N").
    bool promptOn(const std::string& display, std::string& failure);

private:
    bool startDaemon(bool unlocked, std::string& failure);
    bool stopDaemon();
    void* bus();  // GDBusConnection*

    TempDir scratch_;
    std::string address_;
    std::string failure_;
    std::unique_ptr<StartedProgram> busDaemon_;
    std::unique_ptr<StartedProgram> keyringDaemon_;
    void* connection_ = nullptr;
};

}  // namespace tolvane::test
