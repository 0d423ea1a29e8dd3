#pragma once
// Process-wide identity facts: the host application's bundle identifier
// (which names the secret-store service and the application group), the
// application group's identifier, and this installation's identifier.

#include <string>
#include <string_view>

namespace tolvane::TQSystemUtils {

// Key names of the installation-identifier dictionary.
namespace KeychainIFVKeys {
inline constexpr std::string_view ifv = "ifv";
}

// The main bundle's identifier, or the empty text when it has none; read
// once per process.
std::string hostAppBundleIdentifier();
// "group." followed by the host application's bundle identifier.
std::string appGroupIdentifier();
// This installation's identifier (see InstallationIdentifier).
std::string installationID();

}  // namespace tolvane::TQSystemUtils
