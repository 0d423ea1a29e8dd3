// The source list over a store of 5,000 galleries in 500 folders (ten per
// folder, every folder open, as after a user opened them all), on the
// offscreen platform:
//   build: reloadSiteContent() until the tree, read off the main thread,
//          is in the rows, and the view's layout and paint;
//   update: "uploadsQueued" for one gallery handled (the gallery and its
//           folder redrawn) and painted, with all 5,500 rows in the view.
// The reference is Qt's own QStandardItemModel holding the same names in
// the same tree, filled and updated the same way, in the same run. Each
// figure is the median of several runs; one "key value" per line:
//   rows, model_only_build_ms (the model without a view), build_ms, reference_build_ms, ratio_build,
//   update_ms, reference_update_ms, ratio_update
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QStandardItemModel>
#include <QTreeView>

#include "autoupload/folder_manager.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"
#include "platform/user_defaults.h"
#include "shell/source_list/source_list_view.h"
#include "store/account/authenticated_user_manager.h"
#include "store/account/user_site_manager.h"
#include "store/entities/folder.h"
#include "store/entities/upload_album_entity.h"
#include "store/stack/data_manager.h"
#include "uploads/upload_notifications.h"

namespace {

using namespace tolvane;

constexpr int kFolders = 500;
constexpr int kGalleriesPerFolder = 10;

double milliseconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void settle() {
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
        mainQueue().runPending();
    }
}

// Runs the main queue until the account's tree, read off the main thread,
// has arrived in the model's rows: a build is timed to its end, not to the
// start of its read.
void loaded(shell::SourceListModel& model) {
    if (!mainQueue().runUntil([&] { return !model.isLoading(); }, std::chrono::seconds(60))) {
        std::fprintf(stderr, "the account's tree did not arrive within a minute\n");
        std::exit(1);
    }
}

std::string folderName(int f) { return "Folder " + std::to_string(1000 + f); }
std::string galleryName(int f, int g) { return "Gallery " + std::to_string(1000 + f) + "-" + std::to_string(g); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <work folder>\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    mainQueue().adoptCurrentThread();
    const std::filesystem::path work = argv[1];

    auto dataManager = DataManager::open(work / "Tolvane.sqlite");
    std::shared_ptr<UploadAlbumEntity> updated;
    {
        auto context = dataManager->mainContext();
        auto root = URIEntity::fetchOrCreate<Folder>("/api/v2/node/root", true, *context);
        root->setName(std::string("Root"));
        for (int f = 0; f < kFolders; ++f) {
            auto folder = context->insertNew<Folder>();
            folder->setUri("/api/v2/node/f" + std::to_string(f));
            folder->setName(folderName(f));
            folder->setParent(root);
            for (int g = 0; g < kGalleriesPerFolder; ++g) {
                auto gallery = context->insertNew<UploadAlbumEntity>();
                gallery->setUri("/api/v2/node/g" + std::to_string(f) + "-" + std::to_string(g));
                gallery->setNodeID("g" + std::to_string(f) + "-" + std::to_string(g));
                gallery->setName(galleryName(f, g));
                gallery->setParent(folder);
                if (f == kFolders / 2 && g == 5) updated = gallery;
            }
        }
        context->save();
    }
    AuthenticatedUserManager::Services userServices;
    userServices.dataManager = dataManager;
    auto users = std::make_shared<AuthenticatedUserManager>(std::move(userServices));
    auto site = std::make_shared<UserSiteManager>(users, dataManager);
    auto folders = std::make_shared<FolderManager>(std::make_shared<UserDefaults>(work / "group.json"));

    shell::SourceListView view(shell::SourceListServices{dataManager, site, folders, nullptr, {}, {}});
    view.resize(260, 700);
    view.show();
    settle();
    loaded(*view.sourceModel());
    settle();
    view.expandAll();
    settle();
    const int rows = [&] {
        int count = 0;
        for (auto index = view.model()->index(0, 0); index.isValid(); index = view.indexBelow(index)) ++count;
        return count;
    }();
    // Every folder and gallery, and the sections' headers.
    if (rows < kFolders * (kGalleriesPerFolder + 1)) {
        std::fprintf(stderr, "the list shows %d rows, not the %d folders and galleries of the store\n", rows,
                     kFolders * (kGalleriesPerFolder + 1));
        return 1;
    }

    std::vector<double> build, update;
    for (int run = 0; run < 7; ++run) {
        build.push_back(milliseconds([&] {
            view.reloadSiteContent();
            loaded(*view.sourceModel());
            settle();
        }));
    }
    std::vector<double> modelOnly;
    {
        shell::SourceListModel bare(shell::SourceListServices{dataManager, site, folders, nullptr, {}, {}});
        for (int run = 0; run < 7; ++run) {
            modelOnly.push_back(milliseconds([&] {
                bare.reloadSiteContent();
                loaded(bare);
            }));
        }
    }
    view.scrollTo(view.sourceModel()->indexForItem(GalleryItem{updated->objectID()}));
    settle();
    const UserInfo info{{UploadNotificationKey::albums, std::vector<std::shared_ptr<UploadAlbumEntity>>{updated}}};
    for (int run = 0; run < 51; ++run) {
        NotificationCenter::defaultCenter().post(UploadNotification::uploadsQueued, nullptr, info);
        update.push_back(milliseconds([&] { settle(); }));
    }

    // The reference: Qt's stock model with the same tree, read from the
    // store with one fetch per entity.
    QStandardItemModel reference;
    QTreeView referenceView;
    referenceView.setHeaderHidden(true);
    referenceView.setModel(&reference);
    referenceView.resize(260, 700);
    referenceView.show();
    QStandardItem* referenceUpdated = nullptr;
    std::vector<double> referenceBuild, referenceUpdate;
    for (int run = 0; run < 7; ++run) {
        referenceBuild.push_back(milliseconds([&] {
            reference.clear();
            auto context = dataManager->mainContext();
            auto root = URIEntity::fetchOrCreate<Folder>("/api/v2/node/root", false, *context);
            auto* site = new QStandardItem("SITE");
            reference.appendRow(site);
            for (const auto& child : root->children()) {
                auto folder = std::dynamic_pointer_cast<Folder>(child);
                if (!folder) continue;
                auto* folderItem = new QStandardItem(QString::fromStdString(folder->name().value_or("")));
                site->appendRow(folderItem);
                for (const auto& inner : folder->children()) {
                    auto gallery = std::dynamic_pointer_cast<UploadAlbumEntity>(inner);
                    auto* galleryItem = new QStandardItem(QString::fromStdString(gallery->name().value_or("")));
                    folderItem->appendRow(galleryItem);
                    if (gallery == updated) referenceUpdated = galleryItem;
                }
            }
            referenceView.expandAll();
            settle();
        }));
    }
    referenceView.scrollTo(referenceUpdated->index());
    settle();
    for (int run = 0; run < 51; ++run) {
        referenceUpdate.push_back(milliseconds([&] {
            referenceUpdated->setData(run, Qt::UserRole);  // one dataChanged, as the gallery's
            referenceUpdated->parent()->setData(run, Qt::UserRole);
            settle();
        }));
    }

    const double buildMs = median(build), referenceBuildMs = median(referenceBuild);
    const double updateMs = median(update), referenceUpdateMs = median(referenceUpdate);
    std::printf("rows %d\n", rows);
    std::printf("model_only_build_ms %.3f\n", median(modelOnly));
    std::printf("build_ms %.3f\nreference_build_ms %.3f\nratio_build %.2f\n", buildMs, referenceBuildMs,
                buildMs / referenceBuildMs);
    std::printf("update_ms %.3f\nreference_update_ms %.3f\nratio_update %.2f\n", updateMs, referenceUpdateMs,
                updateMs / referenceUpdateMs);
    return 0;
}
