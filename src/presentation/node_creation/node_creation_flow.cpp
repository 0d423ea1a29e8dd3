/*
 * Makes galleries and folders for the window, on the main thread. resolveParent picks the parent
 * folder, makeForm builds a form from that folder's privacy and the stored presets, and create
 * sends request's translation of the form's values. create then reports a NodeCreationOutcome
 * whose message and detail come from failureMessage and failureDetail. The free helpers
 * storedGalleryPresets and formatWithArgument are also used by the folder import.
 */
#include "presentation/node_creation/node_creation_flow.h"

#include "core/logging/log_system.h"
#include "core/string_helpers.h"
#include "platform/main_queue.h"
#include "store/entities/folder.h"
#include "store/entities/gallery_preset_entity.h"
#include "store/stack/store_error.h"

namespace tolvane {

std::vector<NodeFormPreset> storedGalleryPresets(TNManagedObjectContext& context) {
    std::vector<NodeFormPreset> presets;
    // A store error discards presets already collected, so the caller gets all of them or none.
    try {
        for (const auto& preset : context.fetch<GalleryPresetEntity>(FetchRequest(GalleryPresetEntity::entityDescription()))) {
            presets.push_back({preset->title(), preset->uri(), preset->rawPrivacyLevel(), preset->isDefault()});
        }
    } catch (const StoreError& error) {
        TNLogger::shared().error(LogSystem::ui, "Couldn't read the gallery presets: {}", error.what());
        return {};
    }
    return presets;
}

std::string formatWithArgument(const std::string& format, const std::string& argument) {
    // Only the first "%@" is replaced: "The %@ could not be created." with "Gallery" gives "The
    // Gallery could not be created."; a format without it, such as "Failed", gives "Failed
    // Gallery".
    const auto at = format.find("%@");
    if (at == std::string::npos) return format + " " + argument;
    return format.substr(0, at) + argument + format.substr(at + 2);
}

std::optional<ObjectID> NodeCreationFlow::resolveParent(const std::optional<ObjectID>& parent) const {
    requireMainThread("NodeCreationFlow::resolveParent");
    if (parent) return parent;
    // Without a given parent, the first root folder is used; with no roots stored, there is no
    // parent.
    const auto roots = services_.siteManager->rootFolders();
    if (roots.empty()) return std::nullopt;
    return roots.front()->objectID();
}

std::unique_ptr<NodeSettingsForm> NodeCreationFlow::makeForm(NodeType type, const ObjectID& parent) const {
    requireMainThread("NodeCreationFlow::makeForm");
    auto context = services_.dataManager->mainContext();
    std::shared_ptr<Folder> folder;
    try {
        folder = context->existing<Folder>(parent);
    } catch (const StoreError& error) {
        TNLogger::shared().error(LogSystem::ui, "Couldn't read the folder to create in: {}", error.what());
    }
    // nullptr both when no such folder is stored and when reading it threw.
    if (!folder) return nullptr;
    return std::make_unique<NodeSettingsForm>(type, folder->rawPrivacyLevel(), storedGalleryPresets(*context));
}

void NodeCreationFlow::create(NodeType type, const ObjectID& parent, const NodeCreationValues& values, Done done) {
    requireMainThread("NodeCreationFlow::create");
    // The outcome starts out as a failure carrying the alert message, and success clears that
    // message.
    NodeCreationOutcome outcome{parent, std::nullopt, failureMessage(type), {}};
    std::optional<std::string> parentURI;
    try {
        if (auto folder = services_.dataManager->mainContext()->existing<Folder>(parent)) parentURI = folder->uri();
    } catch (const StoreError& error) {
        TNLogger::shared().error(LogSystem::ui, "Couldn't read the folder to create in: {}", error.what());
    }
    if (!parentURI) {
        // The folder went (a sign-out, a refresh) while the form was up.
        outcome.detail = std::string(errorDescription(NodeCreationError::unknown));
        // Posted rather than called, so done never runs before create returns.
        mainQueue().async([done, outcome] { done(outcome); });
        return;
    }
    auto signals = services_.usageSignals;
    services_.siteManager->createNode(request(type, *parentURI, values),
                                      [done, outcome, signals, type](const UserSiteManager::CreateResult& result) mutable {
                                          if (const auto* id = std::get_if<ObjectID>(&result)) {
                                              outcome.created = *id;
                                              outcome.message.clear();
                                              if (signals) {
                                                  signals->send(type == NodeType::album
                                                                    ? Analytics::Signal::createGallery()
                                                                    : Analytics::Signal::createFolder());
                                              }
                                          } else {
                                              // On failure, created stays empty and message keeps
                                              // its failure text.
                                              outcome.detail = failureDetail(result);
                                          }
                                          done(outcome);
                                      });
}

UserSiteManager::CreateRequest NodeCreationFlow::request(NodeType type, std::string parentURI,
                                                         const NodeCreationValues& values) {
    UserSiteManager::CreateRequest request;
    request.name = values.name;
    request.nodeType = type;
    request.parentFolderURI = std::move(parentURI);
    request.galleryPresetURI = values.presetURI;
    request.privacy = values.visibility;
    request.security = values.access;
    request.password = values.password;
    request.passwordHint = values.passwordHint;
    return request;
}

const char* NodeCreationFlow::waitTitleKey(NodeType type) {
    return type == NodeType::album ? "saving_gallery" : "saving_folder";
}

// These are the log's words, not the form's; the album type reads "Album" here but "Gallery" in
// displayWord.
std::string NodeCreationFlow::typeName(NodeType type) {
    switch (type) {
        case NodeType::folder: return "Folder";
        case NodeType::album: return "Album";
        case NodeType::page: return "Page";
    }
    // Reached only for a value outside the listed enumerators.
    return "Folder";
}

std::string NodeCreationFlow::failureMessage(NodeType type) {
    // The word the form and the menus use ("Gallery"), not the service's
    // type name: the user never meets an "Album" anywhere else.
    return formatWithArgument(localized("create_node_error_format"), NodeSettingsForm::displayWord(type));
}

std::string NodeCreationFlow::failureDetail(const UserSiteManager::CreateResult& result) {
    // Checked in order: a typed error, then a service refusal with its own reason, and anything
    // else falls back to the generic text.
    if (const auto* error = std::get_if<NodeCreationError>(&result)) return std::string(errorDescription(*error));
    if (const auto* refusal = std::get_if<NodeCreationRefusal>(&result)) return refusal->reason;
    // A store failure: the node exists on the service, and the next refresh
    // of the tree shows it; its message is for the log, not the user.
    return std::string(errorDescription(NodeCreationError::unknown));
}

}  // namespace tolvane
