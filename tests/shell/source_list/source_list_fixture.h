#pragma once
// A source list over a store seeded as an account refresh leaves it: the
// account's root folder "/root" holding folder A (folder B with gallery G,
// and gallery H) and a gallery deleted on the service; plus watched
// folders in temporary folders. The test thread is the main queue.

#include <memory>

#include <QApplication>

#include <gtest/gtest.h>

#include "autoupload/auto_upload_folder.h"
#include "autoupload/folder_manager.h"
#include "platform/main_queue.h"
#include "platform/user_defaults.h"
#include "shell/source_list/source_list_model.h"
#include "store/account/authenticated_user_manager.h"
#include "store/account/user_site_manager.h"
#include "store/entities/folder.h"
#include "store/entities/upload_album_entity.h"
#include "store/stack/data_manager.h"
#include "support/temp_dir.h"
#include "shell_test_application.h"

namespace tolvane::test {

class SourceListFixture : public testing::Test {
protected:
    void SetUp() override {
        shellTestApplication();
        mainQueue().adoptCurrentThread();
        dataManager = DataManager::open(dir.path() / "Tolvane.sqlite");
        AuthenticatedUserManager::Services userServices;
        userServices.dataManager = dataManager;
        users = std::make_shared<AuthenticatedUserManager>(std::move(userServices));
        site = std::make_shared<UserSiteManager>(users, dataManager);
        folders = std::make_shared<FolderManager>(std::make_shared<UserDefaults>(dir.path() / "group.json"));
    }
    void TearDown() override {
        mainQueue().runPending();
        QApplication::processEvents();
    }

    // Records the item of each row the model says changed, when it says so
    // (a later rebuild frees the rows behind older indexes).
    struct ChangeRecorder {
        explicit ChangeRecorder(shell::SourceListModel& model) {
            QObject::connect(&model, &QAbstractItemModel::dataChanged, &context,
                             [this, &model](const QModelIndex& first, const QModelIndex& last) {
                                 EXPECT_EQ(first, last) << "one row per change";
                                 items.push_back(*model.itemForIndex(first));
                             });
        }
        QObject context;
        std::vector<SourceItem> items;
    };
    // Runs the main queue until the account's tree, read off the main
    // thread, is in the model's rows.
    static void loaded(shell::SourceListModel& model) {
        ASSERT_TRUE(mainQueue().runUntil([&] { return !model.isLoading(); }, std::chrono::seconds(20)));
    }
    shell::SourceListServices services() const { return {dataManager, site, folders, nullptr, {}, {}, {}}; }

    void seedAccountTree() {
        auto context = dataManager->mainContext();
        auto root = URIEntity::fetchOrCreate<Folder>("/api/v2/node/root", true, *context);
        root->setName(std::string("Root"));
        auto folder = [&](const char* uri, const char* name, const std::shared_ptr<Folder>& parent) {
            auto made = URIEntity::fetchOrCreate<Folder>(uri, true, *context);
            made->setName(std::string(name));
            made->setParent(parent);
            return made;
        };
        auto gallery = [&](const char* uri, const char* name, const std::shared_ptr<Folder>& parent) {
            auto made = URIEntity::fetchOrCreate<UploadAlbumEntity>(uri, true, *context);
            made->setName(std::string(name));
            made->setNodeID(uri);
            made->setParent(parent);
            return made;
        };
        folderA = folder("/api/v2/node/a", "A", root);
        folderB = folder("/api/v2/node/b", "B", folderA);
        galleryG = gallery("/api/v2/node/g", "G", folderB);
        galleryH = gallery("/api/v2/node/h", "H", folderA);
        deleted = gallery("/api/v2/node/gone", "Gone", root);
        deleted->setDeletedExternally(true);
        context->save();
    }

    AutoUploadFolderRef watch(const char* name) {
        const auto path = dir.path() / name;
        std::filesystem::create_directories(path);
        auto folder = AutoUploadFolder::make(path);
        folders->add(folder);
        mainQueue().runPending();
        return folder;
    }

    TempDir dir;
    std::shared_ptr<DataManager> dataManager;
    std::shared_ptr<AuthenticatedUserManager> users;
    std::shared_ptr<UserSiteManager> site;
    std::shared_ptr<FolderManager> folders;
    std::shared_ptr<Folder> folderA, folderB;
    std::shared_ptr<UploadAlbumEntity> galleryG, galleryH, deleted;
};

}  // namespace tolvane::test
