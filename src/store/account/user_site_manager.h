#pragma once
// The account's site content as the store holds it: the root folders of the
// stored tree (the account's own root first), creating a folder or gallery
// on the service at the user's request and recording it in the store at
// once, and deleting every stored folder at sign-out.
//
// Creation accepts only a 200 or 201 reply, then reads the created node by
// its own URI (never "the parent's newest child", which a concurrent
// addition would change) and stores it under a parent folder that must
// already be stored: no bare parent row is ever made. The store work runs on
// the main context through its queue, so neither the request queue's
// response executor nor the main queue ever waits for the other.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api/model/node_enums.h"
#include "api/tq_api_manager.h"
#include "platform/notification_center.h"
#include "store/account/authenticated_user_manager.h"
#include "store/entities/folder.h"
#include "store/records/node_records.h"
#include "store/stack/data_manager.h"

namespace tolvane {

inline constexpr const char* kSiteContentChangedNotification = "UserSiteManager.siteContentChanged";

enum class NodeCreationError { duplicateName, nodeFull, unknown };
// The user-facing text ("This name already exists. ...").
std::string_view errorDescription(NodeCreationError error);

// A refusal the service explained: its status and its "Message" (bounded,
// control characters removed), which the user is shown as it stands.
struct NodeCreationRefusal {
    int code = 0;
    std::string reason;
};

class UserSiteManager {
public:
    // The stored row's id, or why there is none (a store failure's message).
    using CreateResult = std::variant<ObjectID, NodeCreationError, std::string, NodeCreationRefusal>;
    using CreateCompletion = std::function<void(const CreateResult&)>;

    struct CreateRequest {
        std::string name;
        NodeType nodeType = NodeType::album;  // folder or album
        std::string parentFolderURI;
        std::optional<std::string> galleryPresetURI;
        NodePrivacyLevel privacy = NodePrivacyLevel::public_;
        NodeSecurityType security = NodeSecurityType::none;
        std::optional<std::string> password;
        std::optional<std::string> passwordHint;
    };

    UserSiteManager(std::shared_ptr<AuthenticatedUserManager> userManager, std::shared_ptr<DataManager> dataManager,
                    std::shared_ptr<TQAPIManager> queue = nullptr, NotificationCenter* center = nullptr);
    ~UserSiteManager();
    UserSiteManager(const UserSiteManager&) = delete;
    UserSiteManager& operator=(const UserSiteManager&) = delete;

    // Main thread: the parentless folders of the main context, the account's
    // root (the signed-in user's root node) first, the rest by name.
    std::vector<std::shared_ptr<Folder>> rootFolders();
    // Main thread: the stored folder of the signed-in user's root node.
    std::shared_ptr<Folder> accountRootFolder();

    // Sends the creation (no "UrlName", no "AutoRename": a name in use is
    // the user's to change). Password and hint go only with password access
    // on a node that is not private, a preset only with a gallery; `completion` runs once, on the main queue, with
    // the stored row's id in the main context, the error for the user, or a
    // store failure's message.
    void createNode(const CreateRequest& request, CreateCompletion completion);
    static TQAPIRequestPtr makeCreateRequest(const CreateRequest& request);

    // Deletes every stored folder in a private context; on success posts
    // "UserSiteManager.siteContentChanged".
    void deleteAllFolders();

private:
    void userLoggedOut();
    // On the main context's queue; the completion runs there too.
    static void storeCreatedNode(DataManager& dataManager, const CreateRequest& request,
                                 std::shared_ptr<const APIResponseNodeObject> record, CreateCompletion completion);

    std::shared_ptr<AuthenticatedUserManager> userManager_;
    std::shared_ptr<DataManager> dataManager_;
    std::shared_ptr<TQAPIManager> queue_;
    NotificationCenter* center_;
    NotificationCenter::ObserverId logoutObserver_{};
};

}  // namespace tolvane
