// Making galleries and folders and importing local folders, as the user
// meets them in the main window: the node settings form as a sheet, the
// wait sheet, the new row chosen afterwards or the alert that says why
// not, against the stand-in.

#include <fstream>

#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include "presentation/node_creation/node_creation_flow.h"
#include "presentation/source_actions/signed_in_upload_account.h"
#include "main_window_fixture.h"
#include "shell/nodeform/node_settings_view.h"
#include "shell/shell_text.h"
#include "store/entities/upload_album_entity.h"
#include "uploads/upload_manager.h"

namespace tolvane::test {
namespace {

namespace fs = std::filesystem;

class MainWindowNodeCreationTest : public MainWindowTest {
protected:
    // Signs in to an account holding the folder "Trips" with the gallery
    // "Rome", and keeps uploads from leaving the queue.
    void signInWithTrips() {
        root = addAccount("jo@example.com", standin::AccountUser{});
        tripsUri = accountArea->addNode(root, "Trips", "Folder");
        accountArea->addNode(tripsUri, "Rome", "Album");
        openWindow();
        signInThroughTheSheet("jo@example.com");
        ASSERT_TRUE(pumpUntil([&] { return window->waitSheet() == nullptr && siteRows() == 1; }));
        auto* model = window->sourceList()->sourceModel();
        trips = std::get<FolderItem>(*model->itemForIndex(model->index(0, 0, model->indexForItem(TopLevelItem::manualUpload))));
        ASSERT_TRUE(pumpUntil([&] {
            return window->uploadAccount()->username().has_value() && !window->uploadAccount()->isLoading();
        }));
        services.uploadManager->setPause(UploadPause::userRequested());
        pump();
    }

    NodeSettingsView* formView() {
        return window->nodeFormDialog() ? window->nodeFormDialog()->findChild<NodeSettingsView*>() : nullptr;
    }
    // Opens the form for `type` in Trips and types the name.
    void openFormAndName(NodeType type, const QString& name) {
        window->beginNodeCreation(type, trips);
        // pumpUntil polls, so the form counts as open only once it exists and is shown, not merely
        // created.
        ASSERT_TRUE(pumpUntil([&] { return formView() && formView()->isVisible(); }));
        // Either modality is taken as a sheet: modal to the application through isModal, or
        // window-modal over the main window.
        EXPECT_TRUE(window->nodeFormDialog()->isModal() || window->nodeFormDialog()->windowModality() == Qt::WindowModal);
        QTest::keyClicks(formView()->nameField(), name);
    }
    // Presses Create and waits for the wait sheet to come and go.
    void pressCreate() {
        ASSERT_TRUE(formView()->createButton()->isEnabled());
        QTest::mouseClick(formView()->createButton(), Qt::LeftButton);
        // The streamed message is printed only if the wait times out.
        ASSERT_TRUE(pumpUntil([&] { return window->nodeFormDialog() == nullptr; })) << "Create closes the form";
        ASSERT_TRUE(pumpUntil([&] { return window->waitSheet() == nullptr; }));
        // The new row is chosen once the list has read the tree again.
        ASSERT_TRUE(pumpUntil([&] { return !window->sourceList()->sourceModel()->isLoading(); }));
        // A further pump lets events posted as loading ended run before the caller checks the
        // selection.
        pump();
    }
    // Gives nullopt when nothing is selected, otherwise the selected row's display text, which the
    // tests compare with the typed name.
    std::optional<std::string> selectedName() {
        auto* list = window->sourceList();
        const auto selected = list->selectedItem();
        if (!selected) return std::nullopt;
        return list->sourceModel()->indexForItem(*selected).data().toString().toStdString();
    }
    std::vector<nlohmann::json> creationsIn(const std::string& parentUri) {
        std::vector<nlohmann::json> bodies;
        // Only POSTs count. With allow_exceptions false, an unparsable body becomes a discarded
        // json value instead of throwing, and any field check on it then fails.
        for (const auto& request : standin.server().requests(parentUri + "!children")) {
            if (request.method == "POST") bodies.push_back(nlohmann::json::parse(request.body, nullptr, false));
        }
        return bodies;
    }
    fs::path localFolder(const std::string& name, int images) {
        const auto folder = dir.path() / "local" / name;
        fs::create_directories(folder);
        // Writes IMG_1.jpg through IMG_<images>.jpg: 12 gives twelve files, 0 gives none.
        for (int i = 1; i <= images; ++i) std::ofstream(folder / ("IMG_" + std::to_string(i) + ".jpg")) << "image";
        // A hidden non-image beside the images. The twelve-image test still expects exactly twelve
        // uploads, so this file must not become one.
        std::ofstream(folder / ".DS_Store") << "finder";
        return folder;
    }
    QMessageBox* alertSaying(const QString& informative) {
        QMessageBox* found = nullptr;
        // The result of pumpUntil is ignored. On timeout found stays null, and the caller's
        // assertion reports it.
        pumpUntil([&] {
            auto* box = visibleAlert(window.get());
            // Matching on the informative text passes over any other visible alert, so the wrong
            // box is never returned.
            if (box && box->informativeText() == informative) found = box;
            return found != nullptr;
        });
        return found;
    }

    std::string root;
    std::string tripsUri;
    // Value-initialised so the fixture is defined before signInWithTrips assigns it from the list.
    FolderItem trips{};
};

// Typing a password and then returning to Anyone must leave the password and hint out of the
// request, not just hide their fields.
TEST_F(MainWindowNodeCreationTest, ANewGalleryIsSelectedAndNoPasswordGoesForAnyone) {
    ASSERT_NO_FATAL_FAILURE(signInWithTrips());
    ASSERT_NO_FATAL_FAILURE(openFormAndName(NodeType::album, "Lisbon"));
    // A password typed, then access set back to Anyone.
    auto* view = formView();
    view->accessPicker()->setFocus();
    // The picker's first entry is Anyone, so one Down reaches the password option, and that
    // reveals passwordField for the next assertion.
    QTest::keyClick(view->accessPicker(), Qt::Key_Down);  // "People with Password"
    ASSERT_TRUE(view->passwordField()->isVisible());
    QTest::keyClicks(view->passwordField(), "hunter2");
    QTest::keyClicks(view->passwordHintField(), "the usual");
    view->accessPicker()->setFocus();
    QTest::keyClick(view->accessPicker(), Qt::Key_Up);  // back to "Anyone"
    // Checks the form's own state, not just the combo box, before Create is pressed.
    ASSERT_EQ(view->form().access(), NodeSecurityType::none);
    ASSERT_NO_FATAL_FAILURE(pressCreate());

    EXPECT_EQ(selectedName(), "Lisbon") << "the new gallery is chosen, its parent opened";
    EXPECT_TRUE(std::holds_alternative<GalleryItem>(*window->sourceList()->selectedItem()));
    // Exactly one POST under Trips proves the form sent a single creation.
    const auto bodies = creationsIn(tripsUri);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["Name"], "Lisbon");
    EXPECT_EQ(bodies[0]["SecurityType"], "None");
    EXPECT_FALSE(bodies[0].contains("Password")) << bodies[0].dump();
    EXPECT_FALSE(bodies[0].contains("PasswordHint")) << bodies[0].dump();
    EXPECT_EQ(visibleAlert(window.get()), nullptr);
}

TEST_F(MainWindowNodeCreationTest, ANewFolderIsSelectedToo) {
    ASSERT_NO_FATAL_FAILURE(signInWithTrips());
    ASSERT_NO_FATAL_FAILURE(openFormAndName(NodeType::folder, "Portugal"));
    // A null preset picker means the folder form does not build that control at all.
    EXPECT_EQ(formView()->presetPicker(), nullptr) << "a folder has no preset";
    ASSERT_NO_FATAL_FAILURE(pressCreate());
    EXPECT_EQ(selectedName(), "Portugal");
    EXPECT_TRUE(std::holds_alternative<FolderItem>(*window->sourceList()->selectedItem()));
}

TEST_F(MainWindowNodeCreationTest, RefusalsAreExplainedAndTheFormIsGone) {
    ASSERT_NO_FATAL_FAILURE(signInWithTrips());
    // Cases run in order on one signed-in window, so each setup builds on the last. "Rome" clashes
    // with the existing gallery. Full limits Trips to one child, which Rome already fills. Refused
    // lifts the limit again and scripts a 400 on Trips' children.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString informative;
    } cases[] = {
        {"Rome", [] {}, "This name already exists. Please choose a different name."},
        {"Full", [this] { accountArea->setMaxChildren(1); },
         "This folder is full; galleries and subfolders cannot be added."},
        {"Refused",
         [this] {
             // Restoring the limit means the scripted 400 is the refusal this case meets, not the
             // full-folder one left from the previous case.
             accountArea->setMaxChildren(1000);
             accountArea->failNext(tripsUri + "!children", standin::ScriptedFailure::status(400));
         },
         "Injected failure"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        ASSERT_NO_FATAL_FAILURE(openFormAndName(NodeType::album, c.name));
        ASSERT_NO_FATAL_FAILURE(pressCreate());
        auto* alert = alertSaying(c.informative);
        ASSERT_TRUE(alert) << "no alert saying " << c.informative.toStdString();
        // The title is the same for every refusal of a gallery; only the informative text tells
        // the cases apart.
        EXPECT_EQ(alert->text().toStdString(), NodeCreationFlow::failureMessage(NodeType::album));
        EXPECT_EQ(window->nodeFormDialog(), nullptr) << "the user starts again from the menu";
        // The alert is dismissed before the next case opens its form on the same window.
        alert->accept();
        pump();
    }
}

TEST_F(MainWindowNodeCreationTest, TheAddButtonsMenuCreatesInTheRootFolder) {
    ASSERT_NO_FATAL_FAILURE(signInWithTrips());
    window->showCreateMenu();
    ASSERT_TRUE(pumpUntil([&] { return window->createMenu() && window->createMenu()->isVisible(); }));
    const auto actions = window->createMenu()->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), shell::text("create_gallery"));
    EXPECT_EQ(actions[1]->text(), shell::text("create_folder"));
    // Action 1 is the folder action. It is triggered from the menu without a parent item, so the
    // request is expected under the account's root rather than Trips.
    actions[1]->trigger();
    ASSERT_TRUE(pumpUntil([&] { return formView() != nullptr; }));
    EXPECT_EQ(formView()->form().nodeType(), NodeType::folder);
    QTest::keyClicks(formView()->nameField(), "Top");
    ASSERT_NO_FATAL_FAILURE(pressCreate());
    EXPECT_EQ(creationsIn(root).size(), 1u) << "made in the account's root";
    EXPECT_EQ(selectedName(), "Top");
}

TEST_F(MainWindowNodeCreationTest, AFolderOfTwelveImagesBecomesAGalleryHoldingTwelveUploads) {
    ASSERT_NO_FATAL_FAILURE(signInWithTrips());
    window->importFolders({localFolder("Madeira", 12)}, trips);
    // This first wait passes either when a wait sheet appears or when the import has already
    // finished before one could be seen. The next wait then needs all three conditions to settle
    // together.
    ASSERT_TRUE(pumpUntil([&] { return window->waitSheet() != nullptr || !window->isImportingFolders(); }));
    ASSERT_TRUE(pumpUntil([&] {
        return !window->isImportingFolders() && window->waitSheet() == nullptr &&
               !window->sourceList()->sourceModel()->isLoading();
    }));
    EXPECT_EQ(selectedName(), "Madeira");
    const auto selected = window->sourceList()->selectedItem();
    ASSERT_TRUE(selected && std::holds_alternative<GalleryItem>(*selected));
    // The gallery's identifier is used to look up its upload entity in the main store context.
    const auto gallery = std::get<GalleryItem>(*selected).gallery;
    auto count = [&] {
        auto row = services.dataManager->mainContext()->existing<UploadAlbumEntity>(gallery);
        // Counts zero while no entity exists yet, so pumpUntil keeps polling instead of failing.
        return row ? row->uploads().size() : 0u;
    };
    // On timeout, the streamed count shows how many uploads did arrive.
    ASSERT_TRUE(pumpUntil([&] { return count() == 12u; })) << count();
    EXPECT_EQ(creationsIn(tripsUri).size(), 1u) << "one gallery";
}

TEST_F(MainWindowNodeCreationTest, AFolderHoldingAFolderIsRefusedAndTheServiceHearsNothing) {
    ASSERT_NO_FATAL_FAILURE(signInWithTrips());
    const auto folder = localFolder("Azores", 2);
    // A subfolder makes the import nested, which must be refused before any request is sent.
    fs::create_directories(folder / "Flores");
    window->importFolders({folder}, trips);
    auto* alert = alertSaying(shell::text("folder_import_nested_folders"));
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text(), shell::text("folder_import_error_title"));
    // No wait sheet and no POST: the refusal happens locally, before anything reaches the server.
    EXPECT_EQ(window->waitSheet(), nullptr);
    EXPECT_TRUE(creationsIn(tripsUri).empty());
}

TEST_F(MainWindowNodeCreationTest, TheChosenFolderIsImported) {
    ASSERT_NO_FATAL_FAILURE(signInWithTrips());
    const auto folder = localFolder("Sintra", 1);
    window->beginFolderImport(trips);
    ASSERT_TRUE(pumpUntil([&] { return window->importChooser() && window->importChooser()->isVisible(); }));
    auto* chooser = window->importChooser();
    // Inside the folder, with nothing picked: the chooser takes the folder itself.
    chooser->setDirectory(QString::fromStdString(folder.string()));
    // QFileDialog overrides accept as protected; calling it through QDialog's public accept
    // dispatches virtually to the file dialog's own accept.
    static_cast<QDialog*>(chooser)->accept();  // as the chooser's button does
    // The import is asynchronous. Sintra becoming the selection shows its gallery was made and
    // listed.
    ASSERT_TRUE(pumpUntil([&] { return selectedName() == std::optional<std::string>("Sintra"); }));
    EXPECT_EQ(creationsIn(tripsUri).size(), 1u);
}

}  // namespace
}  // namespace tolvane::test
