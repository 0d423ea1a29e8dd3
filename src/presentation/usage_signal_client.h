#pragma once
// The usage-signal client: initialised once with the application's
// usage-signal identifier, then sends named signals with text parameters,
// fire and forget. This desktop has no usage-signal collector, so the
// application's client writes each signal to the system log (category
// "📱 App Event", info level) with its identifier; tests put a recording
// client in its place. Signals carry no user identifier and no value.

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tolvane {

class UsageSignalClient {
public:
    virtual ~UsageSignalClient() = default;
    virtual void initialize(const std::string& appID) = 0;
    virtual void send(const std::string& name, const std::map<std::string, std::string>& parameters) = 0;
};

class LoggedUsageSignalClient final : public UsageSignalClient {
public:
    // The first call wins; a later one is ignored (the client is set up once).
    void initialize(const std::string& appID) override;
    // Before initialize the signal is dropped, as the client has no identity yet.
    void send(const std::string& name, const std::map<std::string, std::string>& parameters) override;

private:
    std::mutex mutex_;
    std::optional<std::string> appID_;
};

}  // namespace tolvane
