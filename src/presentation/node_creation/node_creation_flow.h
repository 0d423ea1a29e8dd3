#pragma once
// Making a gallery or folder at the user's request, below the window: the
// node settings form for a parent folder (its privacy and the account's
// presets), the creation request built from exactly what the form hands
// over, and what the window shows afterwards (the new row, or why there is
// none). The window only presents the form, the wait sheet and the alert.
//
//   NodeCreationFlow flow(services);
//   auto parent = flow.resolveParent(std::nullopt);        // the account's root
//   auto form = flow.makeForm(NodeType::album, *parent);   // nullptr: no such folder
//   flow.create(NodeType::album, *parent, *form->create(), [](const NodeCreationOutcome& outcome) {});
//
// Main-thread object (the main context and the site manager live there).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "presentation/node_form/node_settings_form.h"
#include "presentation/usage_signals.h"
#include "store/account/user_site_manager.h"
#include "store/stack/data_manager.h"

namespace tolvane {

struct NodeCreationOutcome {
    ObjectID parent;
    std::optional<ObjectID> created;  // the stored row, when the creation succeeded
    // On failure: the alert's message ("The Gallery could not be created.")
    // and why, in the user's words or the service's own.
    std::string message;
    std::string detail;
};

class NodeCreationFlow {
public:
    struct Services {
        std::shared_ptr<DataManager> dataManager;
        std::shared_ptr<UserSiteManager> siteManager;
        std::shared_ptr<Analytics> usageSignals;  // none: no signal is sent
    };
    using Done = std::function<void(const NodeCreationOutcome&)>;

    explicit NodeCreationFlow(Services services) : services_(std::move(services)) {}

    // The folder to create in: the given one, else the account's root
    // folder; none when neither is stored.
    std::optional<ObjectID> resolveParent(const std::optional<ObjectID>& parent) const;
    // The form for a new node under `parent`, with the parent's privacy and
    // every stored preset; nullptr when the parent is not a stored folder.
    std::unique_ptr<NodeSettingsForm> makeForm(NodeType type, const ObjectID& parent) const;
    // Sends the creation; `done` runs once, on the main queue. A creation
    // sends the "Site.CreateGallery" or "Site.CreateFolder" signal.
    void create(NodeType type, const ObjectID& parent, const NodeCreationValues& values, Done done);

    // The request for what the form handed over: nothing added, nothing
    // dropped (the form already left out what does not apply).
    static UserSiteManager::CreateRequest request(NodeType type, std::string parentURI, const NodeCreationValues& values);
    // Localisation keys and texts of the wait sheet and the failure alert.
    static const char* waitTitleKey(NodeType type);  // "saving_gallery" / "saving_folder"
    static std::string typeName(NodeType type);      // "Folder", "Album", "Page" (the log's words)
    // "The Gallery could not be created.": the form's word for the type.
    static std::string failureMessage(NodeType type);
    // Why a creation failed, for the user: the error's own text, the
    // service's reason for a refusal, or the generic text.
    static std::string failureDetail(const UserSiteManager::CreateResult& result);

private:
    Services services_;
};

// Every stored gallery preset as the form offers it; none when the store
// cannot be read.
std::vector<NodeFormPreset> storedGalleryPresets(TNManagedObjectContext& context);

// `format` with its first "%@" replaced by `argument` (a translation
// without one gets the argument appended, so nothing is lost).
std::string formatWithArgument(const std::string& format, const std::string& argument);

}  // namespace tolvane
