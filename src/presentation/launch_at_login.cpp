#include "presentation/launch_at_login.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "core/logging/log_system.h"
#include "platform/app_paths.h"

namespace tolvane {

namespace {
// The Exec value of a desktop entry, in two layers. First the Exec rules:
// the path in double quotes with `"`, `` ` ``, `$` and `\` escaped by a
// backslash, and `%` (which starts a field code) doubled. Then the rules
// of every string value, applied on top: a backslash is written twice and
// a line break or tab as its escape, so a backslash in the path becomes
// four in the file.
std::string quotedExec(const std::string& path) {
    std::string argument = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') argument += '\\';
        if (c == '%') argument += '%';
        argument += c;
    }
    argument += '"';
    std::string value;
    for (char c : argument) {
        switch (c) {
            case '\\': value += "\\\\"; break;
            case '\n': value += "\\n"; break;
            case '\t': value += "\\t"; break;
            case '\r': value += "\\r"; break;
            default: value += c;
        }
    }
    return value;
}
}  // namespace

LaunchAtLogin::LaunchAtLogin(std::filesystem::path executable, std::filesystem::path autostartDir)
    : executable_(std::move(executable)), entryFile_(std::move(autostartDir) / (std::string(desktopId) + ".desktop")) {}

std::filesystem::path LaunchAtLogin::defaultAutostartDir() { return xdgConfigHome() / "autostart"; }

bool LaunchAtLogin::isEnabled() const {
    std::ifstream in(entryFile_);
    if (!in) return false;
    std::string line;
    bool inEntry = false;
    // Only a bounded head of the file is read: an entry is a few lines.
    for (int count = 0; count < 200 && std::getline(in, line); ++count) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '[') {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (inEntry && (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")) return false;
    }
    return true;
}

std::string LaunchAtLogin::entryText() const {
    std::ostringstream text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=Tolvane\n"
         << "Comment=Uploads photos and videos from watched folders\n"
         << "Exec=" << quotedExec(executable_.string()) << "\n"
         << "Icon=" << desktopId << "\n"
         << "Terminal=false\n"
         << "X-GNOME-Autostart-enabled=true\n";
    return text.str();
}

bool LaunchAtLogin::setEnabled(bool enabled) {
    std::error_code error;
    if (!enabled) {
        std::filesystem::remove(entryFile_, error);
        if (error) TNLogger::shared().error(LogSystem::app, "Could not remove the autostart entry: {}", error.message());
        return !error;
    }
    std::filesystem::create_directories(entryFile_.parent_path(), error);
    if (!error) error = writeFileAtomicallyReportingError(entryFile_, entryText());
    if (error) TNLogger::shared().error(LogSystem::app, "Could not write the autostart entry: {}", error.message());
    return !error;
}

void promptForLaunchAtLogin(UserDefaults& groupDefaults, LaunchAtLogin& launchAtLogin,
                            const std::function<bool()>& ask) {
    if (groupDefaults.boolValue(kHasSeenLaunchAtLoginPromptKey)) return;
    if (launchAtLogin.isEnabled()) return;
    if (ask()) {
        TNLogger::shared().debug(LogSystem::ui, "Enabling launch at login.");
        launchAtLogin.setEnabled(true);
    }
    groupDefaults.set(kHasSeenLaunchAtLoginPromptKey, true);
}

}  // namespace tolvane
