// The source list's two upload roads as a user takes them, on a real X
// server (Xvfb) against the stand-in: the test process holds the server,
// the stand-in and the user's files; a child process runs the application
// through the executable's own entry, and a driver inside it clicks and
// types into the real widgets (the row menu, the window-modal choosers, the
// section's add button) and reports what the list shows, one line at a
// time. The driver lives in the application's process because only there
// can it reach the chooser's widgets; nothing of the engine is replaced.

#include <QAction>
#include <QApplication>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <set>

#include <strings.h>

#include "shell/main_window.h"
#include "shell/source_list/source_list_model.h"
#include "shell/source_list/source_list_view.h"
#include "store/entities/upload_album_entity.h"
#include "support/app_driver.h"
#include "support/app_under_test.h"
#include "support/media_bytes.h"
#include "support/xvfb_display.h"

namespace tolvane::test {
namespace source_list_e2e {
namespace {

constexpr const char* kEmail = "jo@example.com";
constexpr const char* kPassword = "secret";
constexpr const char* kGallery = "Summer Trip";
const std::vector<std::string> kChosenFiles{"one.jpg", "two.png", "three.jpg"};
const std::vector<std::string> kWatchedFiles{"beach.jpg", "harbour.jpg"};

// ---------------------------------------------------------------------------
// Inside the application's process

// The watched folder's row showing `path` as its subtitle.
QModelIndex watchedRow(const QAbstractItemModel& model, const QString& path) {
    const QModelIndex section = model.index(1, 0);
    for (int row = 0; row < model.rowCount(section); ++row) {
        const QModelIndex index = model.index(row, 0, section);
        if (index.data(shell::SourceListModel::SubtitleRole).toString() == path) return index;
    }
    return {};
}

QString pieText(const QModelIndex& index) {
    const QVariant pie = index.data(shell::SourceListModel::PieRole);
    if (!pie.isValid()) return QStringLiteral("none");
    const auto value = pie.value<RowPie>();
    return QString::number(value.progress, 'f', 2) + (value.paused ? QStringLiteral(" paused") : QString());
}

// The chooser once it is up, with the keyboard in its name field as a
// click there gives it (the chooser fills that field from its list's
// selection while the field has no focus).
QFileDialog* openChooser(shell::MainWindow* window, const char* name) {
    QFileDialog* chooser = nullptr;
    if (!waitFor([&] { return (chooser = window->findChild<QFileDialog*>(name)) && chooser->isVisible(); })) {
        return nullptr;
    }
    auto* field = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!field) return chooser;
    chooser->activateWindow();
    QTest::mouseClick(field, Qt::LeftButton);
    field->setFocus(Qt::MouseFocusReason);
    // Not asserted here: what the caller types next shows whether it arrived.
    (void)QTest::qWaitFor([&] { return field->hasFocus(); }, 5000);
    return chooser;
}

void clickAccept(QFileDialog* chooser) {
    auto* buttons = chooser->findChild<QDialogButtonBox*>();
    QPushButton* accept = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
    if (!accept && buttons) accept = buttons->button(QDialogButtonBox::Save);
    if (accept) QTest::mouseClick(accept, Qt::LeftButton);
}

// Right-clicks the gallery's row, picks "Upload..." in its menu, goes to the
// files' folder in the chooser and chooses three files, then says how the
// row's pie moves until the test process ends it.
void chooseThreeFilesForAGallery() {
    shell::MainWindow* window = signInAndTakeFocus(kEmail, kPassword);
    if (!window) return say("failed: not signed in");
    say("signed-in");
    auto* list = window->sourceList();
    auto* model = list->sourceModel();
    QModelIndex gallery = rowNamed(*model, kGallery);
    if (!gallery.isValid()) return say("failed: no gallery row");
    list->scrollTo(gallery);
    const QPoint onRow = list->viewport()->mapTo(window, list->visualRect(gallery).center());
    // Through the window system's path, so the press selects the row and
    // the window turns it into a context-menu event, as for a real click.
    QTest::mouseClick(window->windowHandle(), Qt::RightButton, {}, onRow);
    QMenu* menu = nullptr;
    if (!waitFor([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; })) {
        return say(fmt::format("failed: no row menu (selected={}, popup={})", list->selectedItem().has_value(),
                               QApplication::activePopupWidget() ? 1 : 0));
    }
    QAction* upload = nullptr;
    QStringList titles;
    for (auto* action : menu->actions()) {
        titles << (action->isSeparator() ? QStringLiteral("-") : action->text());
        if (action->objectName() == QLatin1String("upload_photos")) upload = action;
    }
    const auto selected = list->selectedItem();
    say(fmt::format("menu {} selected={}", titles.join('|').toStdString(),
                    selected && std::holds_alternative<GalleryItem>(*selected) ? "gallery" : "other"));
    if (!upload) return say("failed: no upload item");
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(upload).center());

    QFileDialog* chooser = openChooser(window, "uploadMediaChooser");
    if (!chooser) return say("failed: no file chooser");
    say(fmt::format("chooser modality={} sheet-of-window={} filter={}", static_cast<int>(chooser->windowModality()),
                    chooser->parentWidget() == window ? 1 : 0, chooser->nameFilters().join(' ').toStdString()));
    auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!name) return say("failed: no name field");
    // The folder first (Return goes into it), then the three names.
    const QString folder = QString::fromStdString(environment("E2E_MEDIA_DIR"));
    if (!goToFolder(*chooser, *name, folder)) return say("failed: the chooser did not go to " + folder.toStdString());
    QStringList quoted;
    for (const auto& file : kChosenFiles) quoted << QStringLiteral("\"%1\"").arg(QString::fromStdString(file));
    QTest::keyClicks(name, quoted.join(' '));
    clickAccept(chooser);
    // The window keeps its chooser, hidden, for the next opening.
    if (!waitFor([&] { return !chooser->isVisible(); })) {
        return say("failed: the chooser stayed open");
    }
    say("chosen");

    auto* reporter = new QTimer(QCoreApplication::instance());
    QObject::connect(reporter, &QTimer::timeout, [model] {
        static QString last;
        const QModelIndex row = rowNamed(*model, kGallery);
        const QString now = pieText(row);
        if (now == last) return;
        last = now;
        say("pie " + now.toStdString());
        if (now == QLatin1String("1.00")) {
            auto context = Dependencies::Container::shared().resolveDependency<TNManagedObjectContext>(
                Dependencies::Name("mainContext"));
            FetchRequest request(UploadAlbumEntity::entityDescription());
            request.whereText(UploadAlbumEntity::Attribute::name, kGallery);
            auto found = context->fetch<UploadAlbumEntity>(request);
            say("gallery-uri " + (found.empty() ? std::string("none") : found.front()->uri()));
        }
    });
    reporter->start(20);
}

// Presses the watched-folders section's "+", chooses the folder in the
// chooser, then says when its row appears and which row is chosen.
void addAWatchedFolder() {
    shell::MainWindow* window = signInAndTakeFocus(kEmail, kPassword);
    if (!window) return say("failed: not signed in");
    auto* list = window->sourceList();
    auto* model = list->sourceModel();
    say(fmt::format("signed-in watched-rows={}", model->rowCount(model->index(1, 0))));
    QToolButton* add = list->addButton(TopLevelItem::autoUpload);
    if (!add || !add->isVisible()) return say("failed: no add button");
    QTest::mouseClick(add, Qt::LeftButton);
    QFileDialog* chooser = openChooser(window, "watchedFolderChooser");
    if (!chooser) return say("failed: no folder chooser");
    say(fmt::format("chooser modality={} sheet-of-window={}", static_cast<int>(chooser->windowModality()),
                    chooser->parentWidget() == window ? 1 : 0));
    QPointer<QLineEdit> name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!name) return say("failed: no name field");
    const QString folder = QString::fromStdString(environment("E2E_WATCH_DIR"));
    QTest::keyClicks(name, folder);
    clickAccept(chooser);
    QModelIndex row;
    if (!waitFor([&] { return (row = watchedRow(*model, folder)).isValid(); })) {
        QStringList rows;
        for (int i = 0; i < model->rowCount(model->index(1, 0)); ++i) {
            rows << model->index(i, 0, model->index(1, 0)).data(shell::SourceListModel::SubtitleRole).toString();
        }
        QString alerts;
        for (auto* box : window->findChildren<QMessageBox*>()) alerts += box->text() + " " + box->informativeText();
        return say(fmt::format("failed: no row for the folder (rows {}; field {}; chooser {}; alerts {})",
                               rows.join(',').toStdString(), name ? name->text().toStdString() : "(closed)",
                               chooser->isVisible() ? "open" : "closed",
                               alerts.toStdString()));
    }
    // Another rebuild of the list (the account's tree read, say) may show
    // the row a turn before the folder's news selects it.
    std::optional<SourceItem> selected;
    waitFor([&] {
        selected = list->selectedItem();
        return selected && std::holds_alternative<WatchedFolderItem>(*selected);
    });
    // An index does not outlive a rebuild: the row is found again.
    row = watchedRow(*model, folder);
    if (!row.isValid()) return say("failed: the folder's row went");
    say(fmt::format("watched-row {}|{} error={} selected={}", row.data().toString().toStdString(),
                    row.data(shell::SourceListModel::SubtitleRole).toString().toStdString(),
                    row.data(shell::SourceListModel::ErrorRole).isValid() ? 1 : 0,
                    selected && std::holds_alternative<WatchedFolderItem>(*selected) ? "watched-folder" : "other"));
    // The chooser's completions went with it: none is on the screen now that
    // the folder has its row (long after the chooser listed its folder).
    QCoreApplication::processEvents();
    int shown = 0;
    for (auto* completer : chooser->findChildren<QCompleter*>()) shown += completer->popup()->isVisible() ? 1 : 0;
    for (auto* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->windowType() == Qt::Popup) ++shown;
    }
    say(fmt::format("completions-shown {}", shown));
}

TEST(SourceListProcess, DISABLED_ChoosesThreeFilesForAGallery) { runTheApplicationWith(&chooseThreeFilesForAGallery); }
TEST(SourceListProcess, DISABLED_AddsAWatchedFolder) { runTheApplicationWith(&addAWatchedFolder); }

// ---------------------------------------------------------------------------
// The test process

class SourceListEndToEndTest : public ApplicationUnderTest {
protected:
    void SetUp() override {
        display = std::make_unique<XvfbDisplay>();
        if (!display->started()) GTEST_SKIP() << "no X server for the window: " << display->failure();
        ApplicationUnderTest::SetUp();
        const std::string root = addSignInAccount(kEmail, kPassword);
        addNode(root, kGallery, "Album");
        addNode(addNode(root, "Family", "Folder"), "Birthdays", "Album");
        answerLaunchAtLoginOffer();

        media = runtime.path() / "Chosen Photos";
        watched = runtime.path() / "Camera";
        std::filesystem::create_directories(media);
        std::filesystem::create_directories(watched);
    }

    void startApplication(const std::string& driver) {
        auto environment = xPlatform(*display);
        environment["E2E_MEDIA_DIR"] = media.string();
        environment["E2E_WATCH_DIR"] = watched.string();
        // The driver types into Qt's own chooser.
        environment["TOLVANE_QT_FILE_DIALOG"] = "1";
        ApplicationUnderTest::startApplication("SourceListProcess.DISABLED_" + driver, environment);
    }

    static std::string header(const standin::ReceivedUpload& upload, const std::string& name) {
        for (const auto& [key, value] : upload.headers) {
            if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
        }
        return {};
    }

    static void writeImage(const std::filesystem::path& file) {
        std::ofstream out(file, std::ios::binary);
        // Each starts as the kind its name says (two.png is a PNG).
        out << test::mediaBytes(file, " a small picture: " + file.filename().string() + "\xFF\xD9");
    }

    std::unique_ptr<XvfbDisplay> display;
    std::filesystem::path media, watched;
};

TEST_F(SourceListEndToEndTest, ThreeFilesChosenForAGalleryReachTheServiceAndItsPieFills) {
    for (const auto& file : kChosenFiles) writeImage(media / file);
    writeImage(media / "left-out.jpg");  // in the folder, not chosen
    std::ofstream(media / "notes.txt") << "not a picture";
    startApplication("ChoosesThreeFilesForAGallery");

    auto menu = lineStartingWith("menu");
    ASSERT_TRUE(menu) << seen;
    EXPECT_EQ(*menu,
              "menu Upload Photos and Videos…|View on Tolvane|-|Clear Completed Uploads|Retry Failed Uploads|Cancel Uploads "
              "selected=gallery");
    auto chooser = lineStartingWith("chooser");
    ASSERT_TRUE(chooser) << seen;
    EXPECT_TRUE(chooser->starts_with("chooser modality=1 sheet-of-window=1 filter=Media (")) << *chooser;
    EXPECT_NE(chooser->find("*.jpg"), std::string::npos) << *chooser;
    EXPECT_EQ(chooser->find("*.txt"), std::string::npos) << *chooser;
    ASSERT_TRUE(lineStartingWith("chosen")) << seen;

    std::set<std::string> galleries;
    for (const auto& file : kChosenFiles) {
        auto upload = received(file);
        ASSERT_TRUE(upload) << file << " never reached the stand-in; the application said:\n" << seen;
        galleries.insert(header(*upload, "X-Tolv-NodeUri") + header(*upload, "X-Tolv-AlbumUri"));
    }
    EXPECT_FALSE(standin::uploadArea(standin->server())->lastReceived("left-out.jpg")) << "a file not chosen was sent";

    // The pie ends full, and the three uploads went to the gallery the row
    // stands for.
    auto uri = lineStartingWith("gallery-uri");
    ASSERT_TRUE(uri) << "the pie never filled; the application said:\n" << seen;
    EXPECT_NE(seen.find("pie 1.00\n"), std::string::npos) << seen;
    EXPECT_EQ(galleries, std::set<std::string>{uri->substr(std::string("gallery-uri ").size())}) << seen;
}

TEST_F(SourceListEndToEndTest, AWatchedFolderAddedWithTheSectionsButtonGetsItsRowAndItsFilesUpload) {
    for (const auto& file : kWatchedFiles) writeImage(watched / file);
    startApplication("AddsAWatchedFolder");

    auto signedIn = lineStartingWith("signed-in");
    ASSERT_TRUE(signedIn) << seen;
    EXPECT_EQ(*signedIn, "signed-in watched-rows=0");
    auto chooser = lineStartingWith("chooser");
    ASSERT_TRUE(chooser) << seen;
    EXPECT_EQ(*chooser, "chooser modality=1 sheet-of-window=1");
    auto row = lineStartingWith("watched-row");
    ASSERT_TRUE(row) << seen;
    EXPECT_EQ(*row, "watched-row Camera|" + watched.string() + " error=0 selected=watched-folder");
    auto completions = lineStartingWith("completions-shown");
    ASSERT_TRUE(completions) << seen;
    EXPECT_EQ(*completions, "completions-shown 0") << "the chooser's completions stayed on the screen after it";

    for (const auto& file : kWatchedFiles) {
        EXPECT_TRUE(received(file)) << file << " never reached the stand-in; the application said:\n" << seen;
    }
    // A file written after the folder was added follows.
    writeImage(watched / "later.jpg");
    EXPECT_TRUE(received("later.jpg")) << seen;
}

}  // namespace
}  // namespace source_list_e2e
}  // namespace tolvane::test
