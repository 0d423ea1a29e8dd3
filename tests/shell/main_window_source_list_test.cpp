// The main window's source list as the user meets it: files dragged from
// the file manager onto its rows, and the rows' menus. The drag's events go
// to the list's viewport exactly as Qt delivers them.

#include <algorithm>
#include <fstream>
#include <functional>

#include <QAccessible>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QToolButton>
#include <QMenu>
#include <QMimeData>

#include "autoupload/auto_upload_folder.h"
#include "main_window_fixture.h"
#include "shell/empty_view.h"
#include "shell/shell_text.h"
#include "shell/source_actions/source_list_drop_controller.h"
#include "presentation/source_actions/signed_in_upload_account.h"
#include "store/entities/upload_album_entity.h"
#include "uploads/upload_manager.h"

namespace tolvane::test {
namespace {

// Drag and menu tests call signInWithRome first. romeRow and rome are set there, and dragTo,
// dropAt and romeUploads rely on them.
class MainWindowSourceListTest : public MainWindowTest {
protected:
    // Signs in to an account holding the folder "Trips" with the gallery
    // "Rome", opens "Trips" and keeps uploads from leaving the queue.
    void signInWithRome() {
        const auto root = addAccount("jo@example.com", standin::AccountUser{});
        const auto trips = accountArea->addNode(root, "Trips", "Folder");
        accountArea->addNode(trips, "Rome", "Album");
        openWindow();
        signInThroughTheSheet("jo@example.com");
        ASSERT_TRUE(pumpUntil([&] { return window->waitSheet() == nullptr && siteRows() == 1; }));
        auto* model = window->sourceList()->sourceModel();
        const auto tripsRow = model->index(0, 0, model->indexForItem(TopLevelItem::manualUpload));
        // Trips is expanded so Rome's row is laid out and visualRect gives a real on-screen
        // rectangle for the drag.
        window->sourceList()->expand(tripsRow);
        romeRow = model->index(0, 0, tripsRow);
        // Confirms that row 0 under Trips is Rome before std::get, which throws if the item is not
        // a gallery.
        ASSERT_EQ(romeRow.data().toString(), "Rome");
        rome = std::get<GalleryItem>(*model->itemForIndex(romeRow));
        ASSERT_TRUE(pumpUntil([&] {
            return window->uploadAccount()->username().has_value() && !window->uploadAccount()->isLoading();
        }));
        // Pausing keeps dropped files on the gallery's upload entity, so romeUploads can count
        // them.
        services.uploadManager->setPause(UploadPause::userRequested());
        pump();
    }

    std::filesystem::path file(const std::string& name) {
        const auto path = dir.path() / name;
        std::ofstream(path, std::ios::binary) << "image";
        return path;
    }
    static std::unique_ptr<QMimeData> mime(const std::vector<std::filesystem::path>& paths) {
        auto data = std::make_unique<QMimeData>();
        QList<QUrl> urls;
        // fromLocalFile yields file: URLs, the form a file manager's drag carries.
        for (const auto& path : paths) urls << QUrl::fromLocalFile(QString::fromStdString(path.string()));
        data->setUrls(urls);
        return data;
    }
    // The row's centre keeps the pointer well inside the row, away from its edges.
    QPoint centreOf(const QModelIndex& row) { return window->sourceList()->visualRect(row).center(); }
    std::size_t romeUploads() {
        auto gallery = services.dataManager->mainContext()->existing<UploadAlbumEntity>(rome.gallery);
        // Counts zero while the gallery has no upload entity yet.
        return gallery ? gallery->uploads().size() : 0;
    }

    // Enters and waits for the drag's items to be read, then moves to `at`;
    // answers whether the move was accepted.
    bool dragTo(const QMimeData& data, QPoint at) {
        auto* viewport = window->sourceList()->viewport();
        // The drop controller reads the drag's items after enter. The move is only sent once
        // items() has a value, so the move is judged on the read items.
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        EXPECT_TRUE(enter.isAccepted()) << "a drag with URLs is let in";
        EXPECT_TRUE(pumpUntil([&] { return window->dropController()->items().has_value(); }));
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        if (move.isAccepted()) {
            // An accepted move must offer a copy, never a move of the user's files.
            EXPECT_EQ(move.dropAction(), Qt::CopyAction);
        }
        return move.isAccepted();
    }
    bool dropAt(const QMimeData& data, QPoint at) {
        // QDropEvent takes a QPointF position, unlike the drag events above.
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window->sourceList()->viewport(), &drop);
        return drop.isAccepted();
    }

    QModelIndex romeRow;
    GalleryItem rome{};
};

TEST_F(MainWindowSourceListTest, AnImageDroppedOnAGalleryIsQueuedForIt) {
    ASSERT_NO_FATAL_FAILURE(signInWithRome());
    auto* list = window->sourceList();
    EXPECT_TRUE(list->acceptDrops());
    EXPECT_TRUE(list->viewport()->acceptDrops());
    const auto data = mime({file("beach.jpg")});
    const QRect rowRect = list->visualRect(romeRow);
    // Rome's row is captured before the drag, so a change in its pixels later shows the outline.
    const QImage unmarked = list->viewport()->grab(rowRect).toImage();
    ASSERT_TRUE(dragTo(*data, centreOf(romeRow)));
    ASSERT_TRUE(list->dropDecision().has_value());
    EXPECT_EQ(list->dropDecision()->target, SourceItem{rome}) << "the gallery under the pointer is the target";
    EXPECT_NE(list->viewport()->grab(rowRect).toImage(), unmarked) << "the target row is outlined";
    EXPECT_EQ(romeUploads(), 0u);

    EXPECT_TRUE(dropAt(*data, centreOf(romeRow)));
    // Once the drop is delivered, the list keeps no decision from the drag.
    EXPECT_FALSE(list->dropDecision().has_value()) << "the drop ends the drag";
    ASSERT_TRUE(pumpUntil([&] { return romeUploads() == 1; }));
}

TEST_F(MainWindowSourceListTest, AFolderAmongImagesIsRefusedOnAGallery) {
    ASSERT_NO_FATAL_FAILURE(signInWithRome());
    std::filesystem::create_directories(dir.path() / "Holiday");
    // A folder placed between two images makes the whole drag unacceptable on a gallery.
    const auto data = mime({file("a.jpg"), dir.path() / "Holiday", file("b.jpg")});
    EXPECT_FALSE(dragTo(*data, centreOf(romeRow)));
    EXPECT_FALSE(dropAt(*data, centreOf(romeRow)));
    pump();
    // Zero uploads after the refused drop shows neither image was queued.
    EXPECT_EQ(romeUploads(), 0u) << "not even the images go";
}

TEST_F(MainWindowSourceListTest, AWatchedFoldersMenuStopsWatchingIt) {
    ASSERT_NO_FATAL_FAILURE(signInWithRome());
    const auto watchedPath = dir.path() / "Camera";
    std::filesystem::create_directories(watchedPath);
    services.folderManager->add(AutoUploadFolder::make(watchedPath));
    pump();
    auto* list = window->sourceList();
    const auto watched = services.folderManager->folders().front();
    const auto row = list->sourceModel()->indexForItem(WatchedFolderItem{watched});
    ASSERT_TRUE(row.isValid());
    const QPoint at = centreOf(row);
    // Both the local and the global position are given, as a real right-click delivers them.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &event);
    QMenu* menu = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        // The last visible QMenu among the list's children is taken as the context menu.
        for (auto* candidate : list->findChildren<QMenu*>()) {
            if (candidate->isVisible()) menu = candidate;
        }
        return menu != nullptr;
    }));
    QAction* stop = nullptr;
    for (auto* action : menu->actions()) {
        // remove('&') strips mnemonic markers before comparing with the menu title text.
        if (action->text().remove('&') == shell::text("remove_folder_menu_title")) stop = action;
    }
    ASSERT_NE(stop, nullptr) << "the watched folder's menu offers to stop watching it";
    stop->trigger();
    ASSERT_TRUE(pumpUntil([&] { return services.folderManager->folders().empty(); }));
}

// Every accessible object under `root` (depth-first), as a screen reader
// walks the window.
void walkAccessible(QAccessibleInterface* root, const std::function<void(QAccessibleInterface&)>& visit, int depth = 0) {
    // The depth cap of 30 stops the walk on cyclic or very deep trees; anything deeper is skipped.
    if (!root || depth > 30) return;
    visit(*root);
    for (int i = 0; i < root->childCount(); ++i) walkAccessible(root->child(i), visit, depth + 1);
}

// The section titles' "+" buttons are reached from the window as a screen
// reader walks it, named; and the list's hidden column header is not "1".
TEST_F(MainWindowSourceListTest, AScreenReaderReachesTheNamedAddButtonsAndNoNumberedHeader) {
    // No sign-in happens here, because the section title buttons exist before any account is
    // added.
    openWindow();
    ASSERT_TRUE(pumpUntil([&] {
        auto* button = window->sourceList()->addButton(TopLevelItem::manualUpload);
        return button && button->isVisible();
    }));
    std::vector<QString> buttons;
    std::vector<QString> headers;
    walkAccessible(QAccessible::queryAccessibleInterface(window.get()), [&](QAccessibleInterface& node) {
        if (node.role() == QAccessible::Button) buttons.push_back(node.text(QAccessible::Name));
        if (node.role() == QAccessible::ColumnHeader) headers.push_back(node.text(QAccessible::Name));
    });
    // Each key's text must appear among the names of the buttons found on the walk.
    for (const char* key : {"source_list_add_site", "source_list_add_watched_folder"}) {
        EXPECT_NE(std::find(buttons.begin(), buttons.end(), shell::text(key)), buttons.end()) << key;
    }
    // Every column header must carry the name text, so a header read out as "1" fails here.
    for (const auto& header : headers) EXPECT_EQ(header, shell::text("source_list_name"));
    // On screen over its title row, within the list.
    auto* button = window->sourceList()->addButton(TopLevelItem::autoUpload);
    const QRect row = window->sourceList()->visualRect(
        window->sourceList()->sourceModel()->indexForItem(TopLevelItem::autoUpload));
    // The button's centre goes through global coordinates into viewport coordinates, the same
    // space as visualRect.
    const QPoint centre =
        window->sourceList()->viewport()->mapFromGlobal(button->mapToGlobal(button->rect().center()));
    EXPECT_GE(centre.y(), row.top());
    EXPECT_LE(centre.y(), row.bottom());
}

TEST_F(MainWindowSourceListTest, TheWatchedFoldersAddButtonOpensTheFolderChooser) {
    openWindow();
    auto* button = window->sourceList()->addButton(TopLevelItem::autoUpload);
    ASSERT_NE(button, nullptr);
    button->click();
    ASSERT_TRUE(pumpUntil([&] { return window->findChild<QFileDialog*>() != nullptr; }));
    auto* chooser = window->findChild<QFileDialog*>();
    // Directory mode lets the user pick a folder rather than files.
    EXPECT_EQ(chooser->fileMode(), QFileDialog::Directory);
    const auto camera = dir.path() / "Camera";
    std::filesystem::create_directories(camera);
    // Emitting fileSelected runs whatever the window connected to it, without the user browsing in
    // the dialog.
    emit chooser->fileSelected(QString::fromStdString(camera.string()));
    ASSERT_TRUE(pumpUntil([&] { return services.folderManager->folders().size() == 1; }))
        << "the chosen folder is watched";
    EXPECT_EQ(services.folderManager->folders().front()->url(), camera);
}

// Uses the base fixture, because this test builds its own account with thirty galleries.
TEST_F(MainWindowTest, AStoredAccountsWindowShowsBeforeItsGalleriesAreReadAndNeverSaysThereAreNone) {
    const auto root = addAccount("jo@example.com", standin::AccountUser{});
    constexpr int galleries = 30;
    for (int i = 0; i < galleries; ++i) accountArea->addNode(root, "Gallery " + std::to_string(i), "Album");
    openWindow();
    signInThroughTheSheet("jo@example.com");
    ASSERT_TRUE(pumpUntil([&] { return window->waitSheet() == nullptr && siteRows() == galleries; }));

    // The next start: the account and its galleries are in the store.
    window.reset();
    pump();
    window = std::make_unique<shell::MainWindow>(services, shell::loginViewSheetFactory());
    window->show();
    // Qt's events only: the main queue, where the tree read off the main
    // thread lands, has not run.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // A non-null grab shows the window painted before its galleries were read.
    EXPECT_FALSE(window->grab().isNull());
    auto* model = window->sourceList()->sourceModel();
    EXPECT_EQ(siteRows(), 0) << "the window is made without reading the galleries";
    EXPECT_TRUE(model->isLoading());
    // While the tree is still loading, the empty view must show no selection rather than an empty
    // account.
    EXPECT_EQ(window->emptyView()->state().kind, EmptyState::Kind::noSelection)
        << "galleries being read are not \"no galleries yet\"";

    // Once the main queue runs, all thirty rows arrive and loading ends.
    ASSERT_TRUE(pumpUntil([&] { return siteRows() == galleries; }));
    EXPECT_FALSE(model->isLoading());
    EXPECT_EQ(window->emptyView()->state().kind, EmptyState::Kind::noSelection);
    // The first row under the manual-upload section is the first gallery added.
    EXPECT_EQ(model->index(0, 0, model->indexForItem(TopLevelItem::manualUpload)).data().toString(), "Gallery 0");
}

}  // namespace
}  // namespace tolvane::test
