#pragma once
// Starting at login the freedesktop way: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/<desktop id>.desktop, that runs the installed
// executable. An entry the user (or the desktop's settings) marked
// "Hidden=true" counts as switched off. Plus the one-time offer at start-up,
// remembered under "AppDelegate.hasSeenLaunchAtLoginPrompt".

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/user_defaults.h"

namespace tolvane {

class LaunchAtLogin {
public:
    static constexpr const char* desktopId = "com.tolvane.Tolvane";

    // `executable`: what the entry runs (an absolute path).
    explicit LaunchAtLogin(std::filesystem::path executable,
                           std::filesystem::path autostartDir = defaultAutostartDir());
    static std::filesystem::path defaultAutostartDir();

    const std::filesystem::path& entryFile() const { return entryFile_; }
    bool isEnabled() const;
    // Writes (atomically) or removes the entry; false when that failed
    // (logged).
    bool setEnabled(bool enabled);
    // The entry's text.
    std::string entryText() const;

private:
    std::filesystem::path executable_;
    std::filesystem::path entryFile_;
};

// The start-up offer: nothing when it was answered before or when the
// application already starts at login; otherwise `ask` (true: "enable") and
// the answer is remembered whichever it was.
inline constexpr const char* kHasSeenLaunchAtLoginPromptKey = "AppDelegate.hasSeenLaunchAtLoginPrompt";
void promptForLaunchAtLogin(UserDefaults& groupDefaults, LaunchAtLogin& launchAtLogin,
                            const std::function<bool()>& ask);

}  // namespace tolvane
