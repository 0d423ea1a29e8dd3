#pragma once
// `Analytics`: the facade of the usage-signal client, holding nothing of
// its own but the client. Each signal's name and parameters are what the
// collector sees, character for character.

#include <map>
#include <memory>
#include <string>

#include "presentation/usage_signal_client.h"
#include "store/entities/upload_entity.h"

namespace tolvane {

class Analytics {
public:
    struct Signal {
        std::string name;
        std::map<std::string, std::string> parameters;
        bool operator==(const Signal&) const = default;

        // "Upload.ResolveDuplicates" with "Count" (decimal digits) and
        // "Strategy" ("Unknown", "Replace Original" or "Allow Duplicate").
        static Signal resolveDuplicates(long long count, UploadEntity::DuplicateUploadStrategy strategy);
        static Signal appLaunched();    // "App.Launched"
        static Signal userLogout();     // "User.Logout"
        static Signal createGallery();  // "Site.CreateGallery"
        static Signal createFolder();   // "Site.CreateFolder"
    };

    // The application's usage-signal identifier, an upper-case UUID.
    static constexpr const char* usageSignalAppID = "6E2B9C41-7A0D-4F58-93E6-1C8D5B2A7F30";

    explicit Analytics(std::shared_ptr<UsageSignalClient> client) : client_(std::move(client)) {}

    // Fire and forget: returns nothing and reports nothing.
    void send(const Signal& signal) const;
    void send(const std::string& name, const std::map<std::string, std::string>& parameters) const;

private:
    std::shared_ptr<UsageSignalClient> client_;
};

}  // namespace tolvane
