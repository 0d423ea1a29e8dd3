/*
 * Keeps the account's folders and galleries in the store and creates new ones on the service.
 * createNode sends the POST built by makeCreateRequest and sorts the reply with createdNode. It
 * then reads the new node back by its URI and hands the record to storeCreatedNode, which writes
 * it on the main context. Failures before the store reach the caller through deliver on the main
 * queue. rootFolders and accountRootFolder read the main context on the main thread. The
 * constructor subscribes to the logout notification so that sign-out runs deleteAllFolders, and
 * the destructor removes that subscription.
 */
#include "store/account/user_site_manager.h"

#include <algorithm>

#include "api/tq_api_stored_token.h"
#include "client/tolvane_urls.h"
#include "core/logging/log_system.h"
#include "core/string_helpers.h"
#include "platform/main_queue.h"
#include "store/entities/upload_album_entity.h"
#include "store/entities/user_entity.h"
#include "store/records/node_records.h"
#include "store/records/read_requests.h"
#include "store/stack/store_error.h"

namespace tolvane {

namespace {

using nlohmann::json;

TNLogger& logger() { return TNLogger::shared(); }

// Hops to the main queue so every outcome decided before the store work reaches the caller there;
// the result is moved into the task, and an empty completion is skipped.
void deliver(const UserSiteManager::CreateCompletion& completion, UserSiteManager::CreateResult result) {
    mainQueue().async([completion, result = std::move(result)] {
        if (completion) completion(result);
    });
}

// The longest service message shown to the user; the rest is cut.
constexpr std::size_t kRefusalReasonLength = 300;

// The service's own words for a refusal: its "Message" as one line of at
// most kRefusalReasonLength characters, or nothing when it gave none.
std::optional<std::string> refusalReason(const json& body) {
    const auto* message = valueAtKeyPath(body, "Message");
    const auto text = message ? jsonText(*message) : std::nullopt;
    if (!text) return std::nullopt;
    std::string line;
    // Each control character (below 0x20, or DEL) becomes a space, so "Bad\nname " becomes "Bad
    // name " and then "Bad name" after trimming.
    for (const char c : *text) line += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
    line = std::string(trimmedWhitespace(line));
    // A message made only of spaces or control characters counts as no reason, and the caller
    // falls back to unknown.
    if (line.empty()) return std::nullopt;
    return truncated(line, kRefusalReasonLength, "…");
}

// The creation reply: the created node's record, or the error for the user.
std::variant<std::shared_ptr<const APIResponseNodeObject>, NodeCreationError, NodeCreationRefusal> createdNode(
    const TQAPIResponsePtr& response) {
    // A transport failure or a body that is not JSON leaves nothing to classify, so it is logged
    // and reported as unknown.
    if (response->error() || !response->json()) {
        if (response->error()) {
            logger().error(DefaultLogs::global, "{}", description(response->error()->type()));
        } else {
            logger().error(DefaultLogs::global, "{}", "unknown error");
        }
        return NodeCreationError::unknown;
    }
    const json& body = *response->json();
    const auto code = response->responseCode();
    // A 403 means a full folder only when its Message ends with that phrase in any letter case;
    // any other 403 falls through to the general refusal below.
    if (code == 403) {
        const auto* message = valueAtKeyPath(body, "Message");
        const auto text = message ? jsonText(*message) : std::nullopt;
        if (text && asciiLowercased(*text).ends_with("cannot have more children.")) return NodeCreationError::nodeFull;
    }
    if (code == 409) return NodeCreationError::duplicateName;
    // Checked after 403 and 409 so those keep their own errors; for example, a 400 whose Message
    // is "Name too long" becomes NodeCreationRefusal{400, "Name too long"}.
    if (code && *code >= 400 && *code <= 599) {
        // Any other refusal: the service's reason says more than "unknown".
        if (auto reason = refusalReason(body)) return NodeCreationRefusal{static_cast<int>(*code), std::move(*reason)};
        return NodeCreationError::unknown;
    }
    if (code != 200 && code != 201) {
        // 202, no code or one we do not know: nothing says a node was made.
        logger().error(DefaultLogs::global, "Node creation answered with code {}; no node was created.",
                       code ? std::to_string(*code) : std::string("none"));
        return NodeCreationError::unknown;
    }
    // Even a 200 or 201 counts as unknown unless Response.Node is an object from which a record
    // can be made.
    const auto* node = valueAtKeyPath(body, "Response.Node");
    auto record = node && node->is_object() ? APIResponseNodeObject::make(*node) : nullptr;
    if (!record) {
        logger().error(DefaultLogs::global, "Cannot create an APIResponseObject with data from the API response");
        return NodeCreationError::unknown;
    }
    return record;
}

}  // namespace

std::string_view errorDescription(NodeCreationError error) {
    switch (error) {
        case NodeCreationError::duplicateName: return "This name already exists. Please choose a different name.";
        case NodeCreationError::nodeFull: return "This folder is full; galleries and subfolders cannot be added.";
        case NodeCreationError::unknown:
            return "An unknown error occurred. Please try again and contact support if the problem persists.";
    }
    // Reached only for a value outside the enumerators, and gives an empty text.
    return {};
}

// A null queue or center falls back to the shared request manager and the default notification
// center.
UserSiteManager::UserSiteManager(std::shared_ptr<AuthenticatedUserManager> userManager,
                                 std::shared_ptr<DataManager> dataManager, std::shared_ptr<TQAPIManager> queue,
                                 NotificationCenter* center)
    : userManager_(std::move(userManager)),
      dataManager_(std::move(dataManager)),
      queue_(queue ? std::move(queue) : TQAPIManager::shared()),
      center_(center ? center : &NotificationCenter::defaultCenter()) {
    // The observer captures this, so the destructor has to remove it before the manager is gone.
    logoutObserver_ = center_->addObserver(kUserLoggedOutNotification, [this](const Notification&) { userLoggedOut(); });
}

UserSiteManager::~UserSiteManager() { center_->removeObserver(logoutObserver_); }

// Returns nothing when no user is signed in, their row has no root URI, the folder is not stored,
// or the store throws; the false argument asks only for a stored folder, as in storeCreatedNode.
std::shared_ptr<Folder> UserSiteManager::accountRootFolder() {
    requireMainThread("UserSiteManager::accountRootFolder");
    const auto user = userManager_->currentUserObjectID();
    if (!user) return nullptr;
    auto context = dataManager_->mainContext();
    try {
        const auto row = context->existing<UserEntity>(*user);
        const auto rootUri = row ? row->rootNodeUri() : std::nullopt;
        if (!rootUri) return nullptr;
        return URIEntity::fetchOrCreate<Folder>(*rootUri, false, *context);
    } catch (const StoreError&) {
        return nullptr;
    }
}

std::vector<std::shared_ptr<Folder>> UserSiteManager::rootFolders() {
    requireMainThread("UserSiteManager::rootFolders");
    auto context = dataManager_->mainContext();
    std::vector<std::shared_ptr<Folder>> folders;
    try {
        FetchRequest request(Folder::entityDescription());
        request.whereNil(Folder::Attribute::parent);
        request.sortedBy(Folder::Attribute::name);
        folders = context->fetch<Folder>(request);
    } catch (const StoreError&) {
        return {};
    }
    // Moves the account's root to the front and keeps the others in name order: [A, Root, C]
    // becomes [Root, A, C]. std::find compares the pointers, so the root is found only when the
    // context hands back the same object for that row.
    if (const auto root = accountRootFolder()) {
        const auto found = std::find(folders.begin(), folders.end(), root);
        if (found != folders.end()) std::rotate(folders.begin(), found, found + 1);
    }
    return folders;
}

TQAPIRequestPtr UserSiteManager::makeCreateRequest(const CreateRequest& create) {
    // The POST goes to the parent URI with "!children" appended; a path that is not a service path
    // yields no request.
    const std::string path = create.parentFolderURI + "!children";
    if (!isServicePath(path)) return nullptr;
    // A request that cannot be built also yields no request.
    auto request = TQAPIRequest::create(TolvaneURLs::apiBase() + path, HTTPMethod::Post, TQAPI::storedToken(), true);
    if (!request) return nullptr;
    request->setBodyParameter("Name", create.name);
    request->setBodyParameter("Type", std::string(rawValue(create.nodeType)));
    request->setBodyParameter("Privacy", std::string(rawValue(create.privacy)));
    request->setBodyParameter("SecurityType", std::string(rawValue(create.security)));
    // A preset is a gallery's settings: a folder has nothing to apply it to.
    if (create.nodeType == NodeType::album && create.galleryPresetURI && !create.galleryPresetURI->empty()) {
        request->setBodyParameter("AlbumTemplateUri", *create.galleryPresetURI);
    }
    // A password guards only a node others can reach, and only with
    // password access: sent otherwise it would be kept without the user
    // seeing it.
    if (create.security == NodeSecurityType::password && create.privacy != NodePrivacyLevel::private_) {
        if (create.password && !create.password->empty()) request->setBodyParameter("Password", *create.password);
        if (create.passwordHint && !create.passwordHint->empty()) {
            request->setBodyParameter("PasswordHint", *create.passwordHint);
        }
    }
    request->setContentType(MIMEType::json);
    return request;
}

void UserSiteManager::createNode(const CreateRequest& create, CreateCompletion completion) {
    auto queue = queue_;
    auto dataManager = dataManager_;
    // The callbacks capture copies of the queue, the data manager, the request and the completion,
    // not this.
    queue_->send(makeCreateRequest(create), true, [dataManager, create, completion, queue](const TQAPIResponsePtr& response) {
        auto outcome = createdNode(response);
        if (const auto* error = std::get_if<NodeCreationError>(&outcome)) {
            deliver(completion, *error);
            return;
        }
        if (auto* refusal = std::get_if<NodeCreationRefusal>(&outcome)) {
            deliver(completion, std::move(*refusal));
            return;
        }
        // Only the record alternative is left here, because the two error alternatives returned
        // above.
        const std::string uri = std::get<0>(outcome)->uri();
        // The created node itself, by its URI, with what the store keeps.
        queue->send(makeNodeRequest(uri), true, [dataManager, create, completion, uri](const TQAPIResponsePtr& read) {
            // Anything but a 200 JSON reply whose node has the created URI and the requested type
            // ends as unknown, so the store never records a node other than the one just made.
            const auto& body = read->json();
            const auto* node = body && !read->error() && read->responseCode() == 200
                                   ? valueAtKeyPath(*body, "Response.Node")
                                   : nullptr;
            std::optional<std::string> type;
            auto record = node && node->is_object() ? makeSiteNode(*node, &type) : nullptr;
            if (!record || record->uri() != uri || record->nodeType() != create.nodeType) {
                deliver(completion, NodeCreationError::unknown);
                return;
            }
            // From here on the completion runs on the main context's queue, not through deliver.
            storeCreatedNode(*dataManager, create, std::move(record), completion);
        });
    });
}

void UserSiteManager::storeCreatedNode(DataManager& dataManager, const CreateRequest& create,
                                       std::shared_ptr<const APIResponseNodeObject> record, CreateCompletion completion) {
    auto context = dataManager.mainContext();
    // Everything is captured by value because perform runs the block later on the context's queue.
    context->perform([context, create, record, completion] {
        // Starts as unknown; only a completed save replaces it with the new row's id.
        CreateResult result = NodeCreationError::unknown;
        try {
            // The parent must be a stored folder: a bare row made here would
            // be a parentless folder with nothing but a uri.
            auto parent = URIEntity::fetchOrCreate<Folder>(create.parentFolderURI, false, *context);
            if (!parent) {
                logger().error(LogSystem::node, "Created node {} under a folder that is not stored ({}).", record->uri(),
                               create.parentFolderURI);
                if (completion) completion(NodeCreationError::unknown);
                return;
            }
            ObjectID id;
            if (create.nodeType == NodeType::folder) {
                // A folder is fetched or created by URI (true allows a new row), filled from the
                // record, then given its parent and saved.
                auto folder = URIEntity::fetchOrCreate<Folder>(record->uri(), true, *context);
                folder->update(*record);
                folder->setParent(parent);
                context->save();
                id = folder->objectID();
            } else {
                // A gallery gets its highlight's thumbnail URL when the reply has one, and nothing
                // otherwise.
                const auto& highlight = record->highlightMedia();
                const std::optional<std::string> url =
                    highlight && highlight->thumbObject ? highlight->thumbObject->url : std::nullopt;
                // Refuses a node it cannot store before inserting anything.
                auto gallery = UploadAlbumEntity::createOrUpdate(*record, url, *context);
                if (!gallery) {
                    if (completion) completion(NodeCreationError::unknown);
                    return;
                }
                gallery->setParent(parent);
                context->save();
                id = gallery->objectID();
            }
            result = id;
        } catch (const StoreError& error) {
            // The row stays unsaved in the main context; the next save or
            // the next refresh of the tree stores it.
            logger().error(LogSystem::node, "Couldn't store the created node {}: {}", record->uri(), error.what());
            // A store failure reaches the caller as the exception's message, the string
            // alternative of CreateResult.
            result = std::string(error.what());
        }
        if (completion) completion(result);
    });
}

void UserSiteManager::deleteAllFolders() {
    // A private context keeps the bulk delete off the main context; performAndWait makes it finish
    // before the notification below.
    auto context = dataManager_->newPrivateContext();
    bool deleted = false;
    try {
        context->performAndWait([&] {
            const auto folders = context->fetch<Folder>(FetchRequest(Folder::entityDescription()));
            for (const auto& folder : folders) {
                // Rows already marked deleted are skipped.
                if (!folder->isDeleted()) context->deleteObject(folder);
            }
            logger().debug(LogSystem::node, "Marked {} folders for deletion.", folders.size());
            context->save();
        });
        // Set only when the fetch and the save both finished without a StoreError, so observers
        // are told only of a stored change.
        deleted = true;
    } catch (const StoreError& error) {
        logger().error(LogSystem::node, "Error deleting folders: {}.", error.what());
    }
    // Posted with this manager as the sender.
    if (deleted) center_->post(kSiteContentChangedNotification, this);
}

// Runs from the logout observer registered in the constructor.
void UserSiteManager::userLoggedOut() {
    logger().debug(LogSystem::app, "UserSiteManager handling user logout.");
    deleteAllFolders();
}

}  // namespace tolvane
