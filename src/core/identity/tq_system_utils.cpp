/*
 * Answers process-wide identity facts, each derived from the main bundle's identifier; that
 * identifier is read once and then reused.
 */
#include "core/identity/tq_system_utils.h"

#include "core/identity/installation_identifier.h"
#include "platform/bundle_info.h"
#include "platform/secret_store.h"

namespace tolvane::TQSystemUtils {

std::string hostAppBundleIdentifier() {
    // A function-local static, initialised once and thread-safely; every later call returns a
    // copy.
    static const std::string identifier = mainBundle().bundleIdentifier();
    return identifier;
}

std::string appGroupIdentifier() { return "group." + hostAppBundleIdentifier(); }

std::string installationID() {
    // Never destroyed, like the other process-wide services.
    static InstallationIdentifier* shared = new InstallationIdentifier(hostAppBundleIdentifier(), sharedSecretStore());
    return shared->value();
}

}  // namespace tolvane::TQSystemUtils
