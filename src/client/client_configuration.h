#pragma once
// The consumer credential comes from configuration, never from the source:
// the information keys "TN_API_CONSUMER_KEY" / "TN_API_CONSUMER_SECRET"
// (or the "_INSIDE" pair for the internal environment), each overridden by
// an environment variable of the same name.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/oauth_credential.h"
#include "platform/bundle_info.h"

namespace tolvane {

// The information keys with the four credential variables of the process
// environment set over them (those taken out of it at the start included).
nlohmann::json credentialConfigurationSource(const BundleInfo& bundle);

// Takes the four credential variables out of the process environment
// (platform/process_privacy.h), keeping their values for the above: once
// read, the secret is no longer in /proc/<pid>/environ for other processes
// of the user to read. Called first thing in main, before any thread.
void takeCredentialVariablesFromEnvironment();

// The consumer credential for the bundle's environment; nothing (with the
// reason in `error`) when a key is missing or empty.
std::optional<OAuthCredential> consumerCredentialFromConfiguration(const BundleInfo& bundle,
                                                                   std::string* error = nullptr);

// Installs TolvaneSDK's client credential from mainBundle() and the
// environment. False, with an error line in the system log, when the
// credential is missing; requests then refuse to build.
bool installClientCredentialFromConfiguration();

}  // namespace tolvane
