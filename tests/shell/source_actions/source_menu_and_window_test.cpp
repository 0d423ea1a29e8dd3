// The row menus as QMenus and the window's choosers and prompt, driven as a
// user would on the offscreen platform; three chosen files travel all the
// way to the stand-in.

#include <QAbstractButton>
#include <QAction>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <set>

#include "core/string_helpers.h"
#include "shell/source_actions/source_menu_builder.h"
#include "shell/source_actions/window_upload_host.h"
#include "source_actions_qt_fixture.h"
#include "uploads/upload_status.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// The paths a choice names.
std::vector<fs::path> pathsOf(const ChosenFiles& files) {
    // Copies each chosen entry's path text into an fs::path, in the choice's own order. An empty
    // choice gives an empty vector. The result can then be sorted and compared with the paths that
    // writeFile returned.
    std::vector<fs::path> paths;
    for (std::size_t i = 0; i < files.size(); ++i) paths.emplace_back(files.pathText(i));
    return paths;
}

// Each test gets a shown 800x500 main window, a WindowUploadHost bound to it and a SourceActions
// built from the base fixture's services. Menus, choosers and prompts all hang off that one
// window.
class SourceMenuAndWindowTest : public test::SourceActionsQtTest {
protected:
    // The base SetUp runs first, because the folders, manager, store and account put into
    // `services` come from it. The window exists before the host, which is given it as the parent
    // that the choosers' parentWidget checks below expect.
    void SetUp() override {
        SourceActionsQtTest::SetUp();
        window = std::make_unique<QMainWindow>();
        window->resize(800, 500);
        window->show();
        // makeRoads is given this same host. The chooser test below starts an upload through
        // `roads` and then finds the chooser on `host`.
        host = std::make_shared<shell::WindowUploadHost>(window.get());
        makeRoads(host);
        SourceActions::Services services;
        services.folderManager = folders;
        services.uploadManager = manager;
        services.dataManager = store;
        services.account = account;
        actions = std::make_unique<SourceActions>(services);
    }
    // Teardown runs in the reverse order of SetUp. The actions go first, then the window, whose
    // destruction the settings test relies on to save the kept chooser's settings. Only then does
    // the base fixture tear down.
    void TearDown() override {
        actions.reset();
        window.reset();
        SourceActionsQtTest::TearDown();
    }
    // Looks items up by objectName rather than by text, so lookups do not depend on the shown
    // labels. A missing key records a non-fatal failure and returns nullptr, which callers use as
    // it is.
    QAction* item(QMenu& menu, const char* key) {
        for (auto* action : menu.actions()) {
            if (action->objectName() == QLatin1String(key)) return action;
        }
        ADD_FAILURE() << "no item " << key;
        return nullptr;
    }

    // The host and the menus all refer to this window. TearDown resets it explicitly, after
    // `actions` and before the base fixture.
    std::unique_ptr<QMainWindow> window;
    std::shared_ptr<shell::WindowUploadHost> host;
    std::unique_ptr<SourceActions> actions;
};

// One upload is marked as failed, so the gallery's menu offers Retry and greys out Cancel. After
// the retry runs, a freshly built menu has it the other way round.
TEST_F(SourceMenuAndWindowTest, TheGalleryMenuRetriesWhatItOffers) {
    const auto failed = writeFile("failed.jpg", "a");
    queue({asset(failed)});
    row(failed)->setRawStatus(UploadCode::error);
    // The error status is saved so that the menu builder and the retry both see it through the
    // store.
    store->mainContext()->save();
    const SourceItem gallery{GalleryItem{this->gallery->objectID()}};

    std::unique_ptr<QMenu> menu(shell::buildSourceMenu(gallery, *actions, window.get()));
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->actions().size(), 6);
    EXPECT_EQ(item(*menu, "retry_failed_uploads")->text(), "Retry Failed Uploads");
    EXPECT_TRUE(item(*menu, "retry_failed_uploads")->isEnabled());
    EXPECT_FALSE(item(*menu, "cancel_uploads_menu_title")->isEnabled());
    item(*menu, "retry_failed_uploads")->trigger();
    // The retry only shows as `queued` once the main queue's pending work has run.
    mainQueue().runPending();
    EXPECT_EQ(statusOf(failed), UploadCode::queued);

    // Enablement is fixed when a menu is built, so a new menu is needed to see the state after the
    // retry. With nothing failed now, Retry is off and the queued upload can be cancelled.
    menu.reset(shell::buildSourceMenu(gallery, *actions, window.get()));
    EXPECT_FALSE(item(*menu, "retry_failed_uploads")->isEnabled());
    EXPECT_TRUE(item(*menu, "cancel_uploads_menu_title")->isEnabled());
    // The top-level auto-upload row gets no menu at all, and the builder returns nullptr for it.
    EXPECT_EQ(shell::buildSourceMenu(SourceItem{TopLevelItem::autoUpload}, *actions, window.get()), nullptr);
}

// A newly added watched folder shows its raw option checked. Triggering the item flips the check
// first, so the command reads the unchecked state and turns raw uploading off.
TEST_F(SourceMenuAndWindowTest, TheRawItemTurnsACheckedFolderOff) {
    fs::create_directories(dir / "Trip");
    auto trip = AutoUploadFolder::make(dir / "Trip");
    folders->add(trip);
    std::unique_ptr<QMenu> menu(shell::buildSourceMenu(SourceItem{WatchedFolderItem{trip}}, *actions, window.get()));
    auto* raw = item(*menu, "upload_raw_option");
    ASSERT_TRUE(raw->isCheckable());
    ASSERT_TRUE(raw->isChecked());
    raw->trigger();  // Qt unchecks it before the command runs
    EXPECT_FALSE(trip->uploadRaw());
}

// Three media files and one text file are written. Only the media types may be offered, and all
// three picks must end up uploaded, one put each, at a recorded target.
TEST_F(SourceMenuAndWindowTest, ThreeChosenFilesReachTheStandin) {
    std::vector<fs::path> files{writeFile("one.jpg", "1111"), writeFile("two.png", "2222"), writeFile("three.jpg", "33")};
    writeFile("notes.txt", "not media");
    roads->uploadMedia(GalleryItem{gallery->objectID()}, std::nullopt, ScreenName::mainMenu);
    // uploadMedia opens the chooser later, not within the call, so the test pumps events until the
    // host has one.
    ASSERT_TRUE(pumpUntil([&] { return host->chooser() != nullptr; }));
    QFileDialog* chooser = host->chooser();
    EXPECT_EQ(chooser->windowModality(), Qt::WindowModal);
    EXPECT_EQ(chooser->parentWidget(), window.get());
    // The filters are joined into one string so patterns can be looked for as substrings.
    // Upper-case *.JPG must be present, while *.txt must not.
    EXPECT_TRUE(chooser->nameFilters().join(" ").contains("*.JPG"));
    EXPECT_FALSE(chooser->nameFilters().join(" ").contains("*.txt"));

    chooser->setDirectory(QString::fromStdString(dir.path().string()));
    QStringList names;
    // Each file name is quoted and the names are joined with spaces, which is how the dialog's
    // name field takes several files at once.
    for (const auto& file : files) names << QStringLiteral("\"%1\"").arg(QString::fromStdString(file.filename().string()));
    // Typed into the chooser's name field, as a user picking three files.
    auto* nameField = chooser->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(nameField, nullptr);
    nameField->setText(names.join(' '));
    // The chooser has to resolve the typed names to three files before it is accepted.
    ASSERT_EQ(chooser->selectedFiles().size(), 3);
    static_cast<QDialog*>(chooser)->accept();  // the chooser's own Open button
    // Accepting hands the three paths on, and they become three uploads in the gallery.
    ASSERT_TRUE(pumpUntil([&] { return gallery->uploads().size() == 3; }));

    // Clearing the pause lets the queued uploads run. Until this point the test has only checked
    // that they were queued into the gallery.
    manager->setPause(std::nullopt);
    ASSERT_TRUE(waitUntilIdle());
    for (const auto& file : files) EXPECT_EQ(statusOf(file), UploadCode::success) << file;
    // Three puts for three files means no file was sent twice and none was dropped.
    EXPECT_EQ(uploads->putCount(), 3);
    for (const auto& file : files) EXPECT_TRUE(uploads->targetOf(file.filename().string()).has_value()) << file;
}

// Picked rows leave the chooser as its list shows them, with no look at
// each file on the main thread: a file gone after it was picked is still
// handed over (the reading off the main thread names it), where Qt's own
// look at every picked file would have refused the pick in a box of its
// own. A picked folder is opened, as before.
TEST_F(SourceMenuAndWindowTest, PickedRowsLeaveTheChooserAsItListsThem) {
    // The picked folder holds a sub-folder Trip and two photos. One photo, gone.jpg, is deleted
    // after it is picked and before the pick is accepted.
    fs::create_directories(dir / "pick" / "Trip");
    const auto kept = writeFile("pick/kept.jpg", "1");
    const auto gone = writeFile("pick/gone.jpg", "2");
    // Kept as an optional so that "nothing handed over" can be told apart from an empty hand-over.
    std::optional<std::vector<fs::path>> chosen;
    bool asNamesInTheFolder = false;
    int handOvers = 0;
    host->presentFileChooser({"jpg"}, [&](ChosenFiles files) {
        chosen = pathsOf(files);
        asNamesInTheFolder = files.inFolder();
        ++handOvers;
    });
    // Held through a QPointer because the chooser may be destroyed once it has been accepted, and
    // the last check allows for that.
    QPointer<QFileDialog> chooser = host->chooser();
    ASSERT_TRUE(chooser);
    chooser->setDirectory(QString::fromStdString((dir / "pick").string()));
    auto* list = chooser->findChild<QListView*>(QStringLiteral("listView"));
    ASSERT_NE(list, nullptr);
    // The listing fills in after setDirectory returns, so the test waits for its three rows: Trip,
    // kept.jpg and gone.jpg.
    ASSERT_TRUE(pumpUntil([&] { return list->model()->rowCount(list->rootIndex()) == 3; }));
    // Clears the selection first, so each call replaces the earlier pick. It then selects, as
    // whole rows, the rows whose shown name is in `names`.
    const auto pick = [&](const std::vector<QString>& names) {
        list->clearSelection();
        for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row) {
            const QModelIndex index = list->model()->index(row, 0, list->rootIndex());
            if (std::find(names.begin(), names.end(), index.data().toString()) != names.end()) {
                list->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
            }
        }
    };
    // Whatever box the chooser opens over itself is noted and closed.
    bool boxOverChooser = false;
    // Queued with the chooser as context, so the check is dropped if the chooser is destroyed. If
    // accept opened a modal box with its own event loop, the timer fires inside that loop and
    // closes the box, so the test cannot hang on it.
    const auto noteBox = [&] {
        QTimer::singleShot(0, chooser, [&] {
            for (auto* box : chooser->findChildren<QMessageBox*>()) {
                if (!box->isVisible()) continue;
                boxOverChooser = true;
                box->close();
            }
        });
    };

    // With a folder among the picks, accepting opens the folder instead of handing anything over.
    pick({QStringLiteral("Trip"), QStringLiteral("kept.jpg")});
    static_cast<QDialog*>(chooser)->accept();
    EXPECT_FALSE(chosen.has_value()) << "a picked folder opens";
    EXPECT_TRUE(chooser->isVisible());
    // The chooser stays open and has moved into Trip.
    EXPECT_TRUE(chooser->directory().absolutePath().endsWith(QStringLiteral("Trip")));

    // Goes back to the listing so the two photos can be picked.
    chooser->setDirectory(QString::fromStdString((dir / "pick").string()));
    ASSERT_TRUE(pumpUntil([&] { return list->model()->rowCount(list->rootIndex()) == 3; }));
    pick({QStringLiteral("kept.jpg"), QStringLiteral("gone.jpg")});
    // The pick is confirmed while both files still exist, so only the later deletion makes
    // gone.jpg missing.
    ASSERT_EQ(chooser->selectedFiles().size(), 2);
    fs::remove(gone);
    noteBox();
    // The file deleted after picking must not make the chooser open a box of its own.
    static_cast<QDialog*>(chooser)->accept();
    // Runs the check queued by noteBox.
    QApplication::processEvents();
    EXPECT_FALSE(boxOverChooser) << "the chooser looked at the picked files itself";
    // The rows leave as names in the listed folder, no path made of each.
    ASSERT_TRUE(mainQueue().runUntil([&] { return chosen.has_value(); }));
    EXPECT_TRUE(asNamesInTheFolder);
    std::sort(chosen->begin(), chosen->end());
    // Sorted because the order of the selection is not fixed; "gone" sorts before "kept".
    EXPECT_EQ(*chosen, (std::vector<fs::path>{gone, kept}));
    // One hand-over, the photos. The earlier accept with Trip picked handed nothing over.
    EXPECT_EQ(handOvers, 1) << "the picked folder was handed over";
    // Once accepted, the chooser is either destroyed (the QPointer is null) or hidden.
    EXPECT_TRUE(!chooser || !chooser->isVisible());
}

// The picked rows are read from the selection's ranges as they lie: ranges
// that overlap, rows picked apart from each other and cells of the name
// column alone each hand every picked file over once.
TEST_F(SourceMenuAndWindowTest, EveryPickedRowLeavesTheChooserOnce) {
    // Five photos, a.jpg to e.jpg, in one folder. Each shape selects them through raw selection
    // ranges rather than through clicks.
    fs::create_directories(dir / "pick");
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}) writeFile(std::string("pick/") + name, "1");
    struct Shape {
        const char* what;
        // Each pair selects every listed row from the first to the last, inclusive.
        std::vector<std::pair<int, int>> ranges;  // first and last listed row
        // When set, only the name column's cells are selected; otherwise each row is selected
        // across every column.
        bool nameColumnOnly;
        std::set<int> handed;  // listed rows
    };
    const std::vector<Shape> shapes{
        {"overlapping ranges", {{0, 2}, {1, 3}}, false, {0, 1, 2, 3}},
        {"rows apart", {{4, 4}, {0, 0}, {2, 2}}, false, {0, 2, 4}},
        {"name cells alone", {{1, 3}}, true, {1, 2, 3}},
    };
    // Each shape opens the chooser again, with its own `chosen` captured by the callback for that
    // opening.
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.what);
        std::optional<std::vector<fs::path>> chosen;
        host->presentFileChooser({"jpg"}, [&](ChosenFiles files) { chosen = pathsOf(files); });
        QPointer<QFileDialog> chooser = host->chooser();
        ASSERT_TRUE(chooser);
        chooser->setDirectory(QString::fromStdString((dir / "pick").string()));
        auto* list = chooser->findChild<QListView*>(QStringLiteral("listView"));
        ASSERT_NE(list, nullptr);
        // Waits until all five photos are listed before building any selection.
        ASSERT_TRUE(pumpUntil([&] { return list->model()->rowCount(list->rootIndex()) == 5; }));
        const QModelIndex root = list->rootIndex();
        // For example, the "name cells alone" shape {1, 3} selects the cells (1,0), (2,0) and
        // (3,0). The other shapes span from column 0 to the model's last column.
        const int lastColumn = shape.nameColumnOnly ? 0 : list->model()->columnCount(root) - 1;
        for (const auto& [first, last] : shape.ranges) {
            list->selectionModel()->select(
                QItemSelection(list->model()->index(first, 0, root), list->model()->index(last, lastColumn, root)),
                QItemSelectionModel::Select);
        }
        std::vector<fs::path> expected;
        for (const int row : shape.handed) {
            // The expected paths are built from the names shown at those rows, because listed
            // order follows the model's sort and not the order the files were written in.
            expected.push_back(dir / "pick" / list->model()->index(row, 0, root).data().toString().toStdString());
        }
        static_cast<QDialog*>(chooser)->accept();
        QApplication::processEvents();
        ASSERT_TRUE(mainQueue().runUntil([&] { return chosen.has_value(); }));
        std::sort(chosen->begin(), chosen->end());
        std::sort(expected.begin(), expected.end());
        // A row handed over twice would lengthen `chosen`, so equality shows each picked row left
        // exactly once.
        EXPECT_EQ(*chosen, expected);
    }
}

// A chooser that closes writes nothing: Qt's dialog saves its settings
// (a lock file and two syncs to disk) as it is destroyed, which on the
// main thread at the press of Upload kept the window waiting for the disk.
// The window keeps each chooser, list and all, and opens it again with
// nothing picked; its settings are saved with the window.
TEST_F(SourceMenuAndWindowTest, AClosedChooserIsKeptAndOpensAgainWithNothingPicked) {
    // Qt's user settings are pointed at a temporary folder, so a write by the dialog shows up as
    // QtProject.conf there.
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
    const QString settings = config.path() + QStringLiteral("/QtProject.conf");
    // Its destructor puts the settings path back at the end of the test, even when an ASSERT
    // returns early.
    struct RestoreSettingsPath {
        ~RestoreSettingsPath() {
            QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                               QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
        }
    } restore;
    fs::create_directories(dir / "pick");
    for (const char* name : {"a.jpg", "b.jpg"}) writeFile(std::string("pick/") + name, "1");
    QPointer<QFileDialog> first;
    // The first opening is accepted and the second is cancelled. Both must reuse the same chooser,
    // write no settings on closing and keep its file listing alive.
    for (const bool accepted : {true, false}) {
        SCOPED_TRACE(accepted ? "chosen" : "cancelled");
        int handOvers = 0;
        // The account's extensions may have changed since the last opening.
        const std::vector<std::string> extensions = accepted ? std::vector<std::string>{"jpg"}
                                                             : std::vector<std::string>{"jpg", "png"};
        host->presentFileChooser(extensions, [&](ChosenFiles) { ++handOvers; });
        QPointer<QFileDialog> chooser = host->chooser();
        ASSERT_TRUE(chooser);
        // The first opening's chooser is remembered, and the second opening must hand back that
        // same object.
        if (!first) first = chooser;
        EXPECT_EQ(chooser, first) << "a new chooser was made";
        // Only the second opening asks for png, so its filters show the extensions of the current
        // call and not the first call's.
        EXPECT_EQ(chooser->nameFilters().join(" ").contains("*.png"), !accepted);
        auto* list = chooser->findChild<QListView*>(QStringLiteral("listView"));
        ASSERT_NE(list, nullptr);
        EXPECT_FALSE(list->selectionModel()->hasSelection()) << "the last opening's pick is still picked";
        EXPECT_TRUE(chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text().isEmpty());
        chooser->setDirectory(QString::fromStdString((dir / "pick").string()));
        ASSERT_TRUE(pumpUntil([&] { return list->model()->rowCount(list->rootIndex()) == 2; }));
        list->selectAll();
        // Watches the chooser's file-system model, to tell whether closing the chooser freed it.
        QPointer<QObject> listed = chooser->findChild<QFileSystemModel*>();
        if (accepted) static_cast<QDialog*>(chooser)->accept();
        else chooser->reject();
        // Delivers any pending deleteLater now, so a chooser or model scheduled for deletion would
        // already be null at the checks below.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
        EXPECT_EQ(handOvers, accepted ? 1 : 0);
        EXPECT_FALSE(QFile::exists(settings)) << "closing the chooser wrote its settings";
        ASSERT_TRUE(chooser) << "the closed chooser is gone";
        EXPECT_FALSE(chooser->isVisible());
        // The host reports only a chooser that is currently open.
        EXPECT_EQ(host->chooser(), nullptr) << "a closed chooser counts as open";
        EXPECT_TRUE(listed) << "its list was freed as it closed";
    }
    // Destroying the window is what writes the chooser's settings file.
    window.reset();
    EXPECT_TRUE(QFile::exists(settings)) << "the chooser's settings were not saved with the window";
}

// A kept chooser says its own words at every opening: its title and its
// Accept button, though the last opening left a folder picked (over which
// Qt's dialog names the button "Open") or navigated elsewhere.
TEST_F(SourceMenuAndWindowTest, AKeptChooserKeepsItsOwnWordsAtEveryOpening) {
    // A folder `inner` and one photo are placed in the folder the choosers open on.
    fs::create_directories(dir / "pick" / "inner");
    writeFile("pick/a.jpg", "1");
    struct Case {
        bool folder;
        const char* title;
        const char* accept;
    };
    // The file chooser and the folder chooser are each opened three times. The second opening
    // leaves the inner folder picked, so the third shows whether the chooser's words survive that
    // state.
    for (const Case& each : {Case{false, "upload_media_chooser_title", "upload_media"},
                             Case{true, "watch_folder_chooser_title", "choose_folder"}}) {
        SCOPED_TRACE(each.folder ? "folder chooser" : "file chooser");
        for (int opening = 0; opening < 3; ++opening) {
            SCOPED_TRACE(opening);
            if (each.folder) host->presentFolderChooser([](fs::path) {});
            else host->presentFileChooser({"jpg"}, [](ChosenFiles) {});
            QPointer<QFileDialog> chooser = host->chooser();
            ASSERT_TRUE(chooser);
            auto* buttons = chooser->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            ASSERT_NE(buttons, nullptr);
            // Starts from the first button, or nullptr if there is none, and takes the button with
            // the accept role when one exists.
            QAbstractButton* acceptButton = buttons->buttons().value(0);
            for (auto* button : buttons->buttons()) {
                if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole) acceptButton = button;
            }
            ASSERT_NE(acceptButton, nullptr);
            EXPECT_EQ(chooser->windowTitle().toStdString(), localized(each.title));
            EXPECT_EQ(acceptButton->text().toStdString(), localized(each.accept));
            // Pick the folder inside, as a person clicking it once does.
            chooser->setDirectory(QString::fromStdString((dir / "pick").string()));
            auto* list = chooser->findChild<QListView*>(QStringLiteral("listView"));
            ASSERT_NE(list, nullptr);
            // Waiting for at least one row holds whether or not a.jpg is listed, so the same wait
            // serves both choosers.
            ASSERT_TRUE(pumpUntil([&] { return list->model()->rowCount(list->rootIndex()) >= 1; }));
            chooser->selectFile(QString::fromStdString((dir / "pick" / "inner").string()));
            QApplication::processEvents();
            // Accepted with the folder picked, the chooser opens the folder.
            if (opening == 1) {
                // Only the second of the three openings accepts with the folder picked.
                acceptButton->click();
                QApplication::processEvents();
                // The file chooser must stay open after opening the folder. The folder chooser may
                // instead close, taking the folder as its choice.
                ASSERT_TRUE(chooser->isVisible() || each.folder);
            }
            // A chooser still open is cancelled, so the next opening starts from a closed chooser.
            if (chooser->isVisible()) chooser->reject();
            QApplication::processEvents();
        }
    }
}

// Qt's own chooser shows its detail view's Size, Type and Date whole, as
// their headings and the listed files need them.
TEST_F(SourceMenuAndWindowTest, TheChoosersDetailColumnsAreNotCut) {
    // Long names and a 123456-byte file give the Size, Type and Date columns text that is wider
    // than a trivial value.
    fs::create_directories(dir / "pick" / "a folder with a long name");
    writeFile("pick/a photo with a rather long name.jpg", std::string(123456, 'x'));
    host->presentFileChooser({"jpg"}, [](ChosenFiles) {});
    QPointer<QFileDialog> chooser = host->chooser();
    ASSERT_TRUE(chooser);
    chooser->setViewMode(QFileDialog::Detail);
    chooser->setDirectory(QString::fromStdString((dir / "pick").string()));
    auto* details = chooser->findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(details, nullptr);
    // Waits for both rows, the folder and the photo, to be listed.
    ASSERT_TRUE(pumpUntil([&] { return details->model()->rowCount(details->rootIndex()) == 2; }));
    QApplication::processEvents();
    QHeaderView* header = details->header();
    ASSERT_GE(header->count(), 4);
    // Column 0 holds the names. Columns 1 to 3 are each checked against their heading's size hint
    // and against the width of every shown cell.
    for (int column = 1; column < 4; ++column) {
        SCOPED_TRACE(header->model()->headerData(column, Qt::Horizontal).toString().toStdString());
        EXPECT_FALSE(header->isSectionHidden(column));
        EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column)) << "the heading is cut";
        for (int row = 0; row < 2; ++row) {
            const QString shown = details->model()->index(row, column, details->rootIndex()).data().toString();
            EXPECT_GT(header->sectionSize(column), details->fontMetrics().horizontalAdvance(shown))
                << "\"" << shown.toStdString() << "\" is cut";
        }
    }
    // The right edge of the last checked column is its viewport position plus its width, and it
    // must fit inside the view.
    const int columnsRight = header->sectionViewportPosition(3) + header->sectionSize(3);
    EXPECT_LE(columnsRight, details->viewport()->width()) << "the columns run past the view";
    chooser->reject();
}

// The choosers are the desktop's own dialog (its platform theme's), still
// sheets of the window; Qt's own only when the environment asks for it.
TEST_F(SourceMenuAndWindowTest, TheChoosersAreTheDesktopsOwnUnlessQtsIsAskedFor) {
    struct Case {
        const char* forced;  // TOLVANE_QT_FILE_DIALOG
        bool folder;
        bool qtsOwn;
    };
    // An unset variable and "0" both give the desktop's dialog, and only "1" gives Qt's own. Each
    // case also checks that the chooser is window-modal with the main window as its parent.
    for (const Case& each : {Case{nullptr, false, false}, Case{nullptr, true, false}, Case{"0", false, false},
                             Case{"1", false, true}, Case{"1", true, true}}) {
        SCOPED_TRACE(::testing::Message() << (each.forced ? each.forced : "unset") << (each.folder ? " folder" : " files"));
        test::ScopedEnv forced("TOLVANE_QT_FILE_DIALOG", each.forced ? each.forced : "");
        // ScopedEnv sets an empty value, so the unset case removes the variable outright; an empty
        // value and an unset one are not the same case.
        if (!each.forced) ::unsetenv("TOLVANE_QT_FILE_DIALOG");  // restored with `forced`
        if (each.folder) host->presentFolderChooser([](fs::path) {});
        else host->presentFileChooser({"jpg"}, [](ChosenFiles) {});
        QFileDialog* chooser = host->chooser();
        ASSERT_NE(chooser, nullptr);
        EXPECT_EQ(chooser->testOption(QFileDialog::DontUseNativeDialog), each.qtsOwn);
        EXPECT_EQ(chooser->windowModality(), Qt::WindowModal);
        EXPECT_EQ(chooser->parentWidget(), window.get());
        // The chooser is closed and pending deletions are delivered before the next case opens
        // one.
        chooser->close();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The first round clicks Resume and the second clicks the other button. The answers must come back
// as true and then false, in that order.
TEST_F(SourceMenuAndWindowTest, TheResumePromptsFirstButtonResumes) {
    std::vector<bool> answers;
    for (int button : {0, 1}) {
        host->askToResume([&](bool resume) { answers.push_back(resume); });
        QMessageBox* prompt = host->alert();
        ASSERT_NE(prompt, nullptr);
        EXPECT_EQ(prompt->windowModality(), Qt::WindowModal);
        EXPECT_EQ(prompt->text(), "Uploading is paused");
        auto buttons = prompt->buttons();
        ASSERT_EQ(buttons.size(), 2);
        QAbstractButton* resume = nullptr;
        QAbstractButton* keep = nullptr;
        // Sorts each button into `resume` or `keep` by its text. Two buttons both labelled
        // "Resume" would leave `keep` null and fail the assert.
        for (auto* each : buttons) (each->text() == "Resume" ? resume : keep) = each;
        ASSERT_TRUE(resume && keep);
        // A real mouse click goes through the button's event handling, as a user's click would.
        QTest::mouseClick(button == 0 ? resume : keep, Qt::LeftButton);
        QApplication::processEvents();
    }
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace tolvane
