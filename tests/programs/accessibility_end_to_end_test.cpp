// The application as a screen reader and a keyboard-only user meet it, on a
// real X server (Xvfb) against the stand-in, with the accessibility bus up.
// The test process reads the window over the bus from outside, as a screen
// reader does (libatspi): the upload grid's headers, buttons and tiles with
// their names, states and descriptions; it presses "Retry Failed Uploads" through
// its action, types with real X key events (XTest), and sets the sign-in
// fields' text as assistive input and password managers do. A driver in
// the application's process only signs in and drops the files.

#include <QApplication>
#include <QColor>
#include <QContextMenuEvent>
#include <QMenu>
#include <QDir>
#include <QImage>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

#include "accessibility_bus.h"
#include "core/dependencies/dependencies.h"
#include "core/string_helpers.h"
#include "presentation/app_menu/application_menu.h"
#include "presentation/source_item.h"
#include "shell/app_menu/application_menu_bar.h"
#include "shell/main_window.h"
#include "shell/source_list/source_list_model.h"
#include "shell/source_list/source_list_view.h"
#include "shell/preferences/preferences_window.h"
#include "shell/upload_pane/upload_grid_view.h"
#include "shell/upload_pane/upload_pane.h"
#include "store/account/authenticated_user_manager.h"
#include "support/app_driver.h"
#include "support/app_under_test.h"
#include "support/xvfb_display.h"
#include "x_keyboard.h"

namespace tolvane::test {
namespace accessibility_e2e {
namespace {

constexpr const char* kEmail = "jo@example.com";
constexpr const char* kPassword = "secret";
constexpr const char* kGallery = "Summer Trip";
constexpr const char* kRefusedFile = "IMG_0003.jpg";
const std::vector<std::string> kFiles = {"IMG_0001.jpg", "IMG_0002.jpg", kRefusedFile};
constexpr const char* kRefusal = "The file is larger than the service accepts. Make a smaller copy and upload that.";
// One question over the bus, or one key's effect, under load.
constexpr auto kBusLimit = std::chrono::seconds(90);

// ---------------------------------------------------------------------------
// Inside the application's process

// What has the keyboard: a widget's object name, or the grid's header
// button; said whenever it changes.
std::string focusReport(shell::MainWindow& window) {
    QWidget* focused = QApplication::focusWidget();
    if (!focused) return "focus none";
    auto* grid = window.uploadPane()->grid();
    if (focused == grid && grid->focusedHeaderButton()) {
        return "focus header-button " + grid->headerButtonTitle(*grid->focusedHeaderButton());
    }
    const QString name = focused->objectName().isEmpty() ? QString::fromLatin1(focused->metaObject()->className())
                                                          : focused->objectName();
    return "focus " + name.toStdString();
}

// Signs in, drops the media folder's files on the gallery's pane, says
// "ready", then reports where the keyboard focus goes.
void dropFilesOnTheGallery() {
    shell::MainWindow* window = signInAndTakeFocus(kEmail, kPassword);
    if (!window) return say("failed: not signed in");
    window->resize(1000, 760);
    if (!chooseSourceRow(*window, kGallery)) return say("failed: the pane shows no gallery");
    QDir folder(QString::fromStdString(environment("E2E_MEDIA_DIR")));
    QStringList files;
    for (const auto& name : folder.entryList(QDir::Files, QDir::Name)) files << folder.absoluteFilePath(name);
    dropFiles(*window, *window->uploadPane(), files);
    say("ready");
    auto* reporter = new QTimer(QCoreApplication::instance());
    QObject::connect(reporter, &QTimer::timeout, [window] {
        static std::string last;
        if (const auto now = focusReport(*window); now != last) say(last = now);
    });
    reporter->start(20);
}

TEST(AccessibilityProcess, DISABLED_DropsFilesOnTheGallery) { runTheApplicationWith(&dropFilesOnTheGallery); }

// Leaves the sign-in sheet to the test process and says when it is signed in.
void awaitSignInFromOutside() {
    shell::MainWindow* window = nullptr;
    if (!waitFor([&] { return (window = mainWindow()) && visibleField(window, "EMAIL"); })) {
        return say("failed: no sign-in sheet");
    }
    say("sheet-shown");
    auto users = Dependencies::Container::shared().resolveDependency<AuthenticatedUserManager>();
    if (!waitFor([&] { return users->currentUserObjectID() && !window->signInDialog(); })) {
        return say("failed: not signed in");
    }
    say("signed-in");
}

TEST(AccessibilityProcess, DISABLED_AwaitsSignInFromOutside) { runTheApplicationWith(&awaitSignInFromOutside); }

// Signs in and opens Preferences through the menu's command, as Ctrl+Comma does.
void opensPreferences() {
    shell::MainWindow* window = signInAndTakeFocus(kEmail, kPassword);
    if (!window) return say("failed: not signed in");
    auto* menu = window->findChild<shell::ApplicationMenuBar*>();
    if (!menu) return say("failed: no menu bar");
    // The menus learn of the sign-in off the main thread: asked until they know.
    const bool shown = waitFor([&] {
        menu->choose(AppMenuCommand::openPreferences);
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (qobject_cast<PreferencesWindow*>(top) && top->isVisible()) return true;
        }
        return false;
    });
    say(shown ? "ready" : "failed: no preferences");
}

TEST(AccessibilityProcess, DISABLED_OpensPreferences) { runTheApplicationWith(&opensPreferences); }

constexpr const char* kWatchedFolder = "Pictures";

// Signs in, opens the watched folder's row menu as the Menu key does and
// says "row-menu-open"; once it is closed, opens the tray's menu and says
// "tray-menu-open".
void opensTheRowAndTrayMenus() {
    shell::MainWindow* window = signInAndTakeFocus(kEmail, kPassword);
    if (!window) return say("failed: not signed in");
    window->resize(1000, 760);
    auto* list = window->sourceList();
    auto* model = list->sourceModel();
    QModelIndex row;
    if (!waitFor([&] {
            return (row = rowNamed(*model, kWatchedFolder, model->indexForItem(TopLevelItem::autoUpload))).isValid();
        })) {
        return say("failed: no folder row");
    }
    list->setCurrentIndex(row);
    list->setFocus();
    QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(), list->mapToGlobal(QPoint()));
    QApplication::sendEvent(list->viewport(), &request);
    if (!waitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; })) {
        return say("failed: no row menu");
    }
    say("row-menu-open");
    if (!waitFor([] { return QApplication::activePopupWidget() == nullptr; })) return say("failed: the row menu stayed");
    QMenu* tray = nullptr;
    for (auto* widget : QApplication::topLevelWidgets()) {
        auto* menu = qobject_cast<QMenu*>(widget);
        if (menu && menu->accessibleName() == QLatin1String("Tolvane")) tray = menu;
    }
    if (!tray) return say("failed: no tray menu");
    tray->popup(window->geometry().center());
    say("tray-menu-open");
}

TEST(AccessibilityProcess, DISABLED_OpensTheRowAndTrayMenus) { runTheApplicationWith(&opensTheRowAndTrayMenus); }

// ---------------------------------------------------------------------------
// The test process

// One child of the grid as the bus reads it.
struct GridChild {
    AtspiRole role = ATSPI_ROLE_INVALID;
    std::string name, description;
    bool busy = false, focusable = false, showing = false;

    std::string line() const {
        const char* kind = role == ATSPI_ROLE_HEADING       ? "heading"
                           : role == ATSPI_ROLE_PUSH_BUTTON ? "button"
                           : role == ATSPI_ROLE_LIST_ITEM   ? "tile"
                                                            : "other";
        return fmt::format("{} {}{}", kind, name, description.empty() ? "" : " - " + description);
    }
};

class AccessibilityEndToEndTest : public ApplicationUnderTest {
protected:
    void SetUp() override {
        display = std::make_unique<XvfbDisplay>();
        if (!display->started()) GTEST_SKIP() << "no X server for the window: " << display->failure();
        // The bus must be up before the application starts: Qt looks for
        // it once, at its start.
        if (const auto failure = connectToAccessibilityBus(); !failure.empty()) {
            GTEST_SKIP() << "no accessibility bus: " << failure;
        }
        ApplicationUnderTest::SetUp();
        addNode(addSignInAccount(kEmail, kPassword), kGallery, "Album");
        answerLaunchAtLoginOffer();
        media = runtime.path() / "Dropped Photos";
        std::filesystem::create_directories(media);
    }

    void startApplication(const std::string& driver) {
        auto environment = xPlatform(*display);
        environment["E2E_MEDIA_DIR"] = media.string();
        // Qt shows itself on the bus without waiting for a screen reader to
        // ask for it.
        environment["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
        ApplicationUnderTest::startApplication(driver, environment);
    }

    // Three pictures for the gallery; the stand-in refuses the last as too
    // large. Real ones, each its own colour: a tile whose picture cannot be
    // made is named with the reason, which would change what the screen
    // reader reads once the decoder has answered.
    void dropThreeFilesOneRefused() {
        auto uploads = standin::uploadArea(standin->server());
        int shade = 0;
        for (const auto& name : kFiles) {
            QImage image(64, 48, QImage::Format_RGB32);
            image.fill(QColor(40 + 60 * shade++, 120, 200));
            ASSERT_TRUE(image.save(QString::fromStdString((media / name).string()), "JPG")) << name;
        }
        uploads->script(kRefusedFile, standin::UploadScript::failWithCode(66));
        startApplication("AccessibilityProcess.DISABLED_DropsFilesOnTheGallery");
    }

    AccessibleNode applicationNode() {
        auto found = pollFor<AccessibleNode>(
            [&]() -> std::optional<AccessibleNode> {
                if (auto node = applicationOnBus(application->pid())) return node;
                return std::nullopt;
            },
            kBusLimit);
        return found.value_or(AccessibleNode());
    }

    // The first showing object of the application that has `role` and `name`.
    AccessibleNode findShowing(const AccessibleNode& app, AtspiRole role, const std::string& name) {
        auto found = pollFor<AccessibleNode>(
            [&]() -> std::optional<AccessibleNode> {
                auto node = app.find([&](const AccessibleNode& candidate) {
                    return candidate.role() == role && candidate.name() == name &&
                           candidate.has(ATSPI_STATE_SHOWING);
                });
                if (node) return node;
                return std::nullopt;
            },
            kBusLimit);
        return found.value_or(AccessibleNode());
    }

    // The showing text field named `name`.
    AccessibleNode findShowingField(const AccessibleNode& app, const std::string& name) {
        auto found = pollFor<AccessibleNode>(
            [&]() -> std::optional<AccessibleNode> {
                auto node = app.find([&](const AccessibleNode& candidate) {
                    return candidate.name() == name && candidate.has(ATSPI_STATE_EDITABLE) &&
                           candidate.has(ATSPI_STATE_SHOWING);
                });
                if (node) return node;
                return std::nullopt;
            },
            kBusLimit);
        return found.value_or(AccessibleNode());
    }

    static std::vector<GridChild> read(const AccessibleNode& grid) {
        std::vector<GridChild> read;
        for (const auto& child : grid.children()) {
            read.push_back({child.role(), child.name(), child.description(), child.has(ATSPI_STATE_BUSY),
                            child.has(ATSPI_STATE_FOCUSABLE), child.has(ATSPI_STATE_SHOWING)});
        }
        return read;
    }
    // The children's lines; tiles under one header in the order of their
    // names (a section lists them newest first, and uploads finish in any
    // order).
    static std::vector<std::string> lines(const std::vector<GridChild>& children) {
        std::vector<std::string> result;
        for (const auto& child : children) result.push_back(child.line());
        for (auto run = result.begin(); run != result.end();) {
            const auto end = std::find_if(run, result.end(), [](const std::string& line) { return !line.starts_with("tile "); });
            std::sort(run, end);
            run = end == result.end() ? end : end + 1;
        }
        return result;
    }

    // Reads the grid until its children are `expected` (lines in reading
    // order); what it read last otherwise.
    std::vector<GridChild> readGridUntil(const AccessibleNode& grid, const std::vector<std::string>& expected) {
        std::vector<GridChild> last;
        pollFor<bool>(
            [&]() -> std::optional<bool> {
                last = read(grid);
                if (lines(last) == expected) return true;
                return std::nullopt;
            },
            kBusLimit);
        return last;
    }

    // How many complete uploads of `name` the stand-in holds.
    int receivedCount(const std::string& name) {
        int count = 0;
        for (const auto& upload : standin::uploadArea(standin->server())->received()) {
            count += upload.complete && upload.filename == name ? 1 : 0;
        }
        return count;
    }
    // Waits for the stand-in's `count`th complete upload of `name`, the
    // application's lines drained meanwhile.
    bool awaitUploads(const std::string& name, int count) {
        const auto deadline = std::chrono::steady_clock::now() + kBusLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (receivedCount(name) >= count) return true;
            if (auto line = application->readLine(std::chrono::milliseconds(100))) seen += *line + "\n";
        }
        return false;
    }

    // The next focus the driver reports, for up to the bus's limit.
    std::optional<std::string> nextFocus() {
        return lineWhere([](const std::string& line) { return line.starts_with("focus "); });
    }

    std::unique_ptr<XvfbDisplay> display;
    std::filesystem::path media;
};

const std::vector<std::string> kSettledWithAFailure = {
    "heading ERROR (1)",
    "button Retry Failed Uploads",
    fmt::format("tile {} - Failed: {}", kRefusedFile, kRefusal),
    "heading COMPLETED (2)",
    "tile IMG_0001.jpg - Uploaded",
    "tile IMG_0002.jpg - Uploaded",
};
const std::vector<std::string> kAllUploaded = {
    "heading COMPLETED (3)",
    "tile IMG_0001.jpg - Uploaded",
    "tile IMG_0002.jpg - Uploaded",
    fmt::format("tile {} - Uploaded", kRefusedFile),
};

TEST_F(AccessibilityEndToEndTest, AScreenReaderReadsTheTilesAndPressesRetryFailures) {
    DescriptionChanges announced;
    ASSERT_NO_FATAL_FAILURE(dropThreeFilesOneRefused());
    ASSERT_TRUE(lineStartingWith("ready")) << seen;
    const auto app = applicationNode();
    ASSERT_TRUE(app) << "the application never showed itself on the accessibility bus";
    announced.from(app);
    const auto grid = findShowing(app, ATSPI_ROLE_LIST, "Uploads");
    ASSERT_TRUE(grid) << "no upload grid on the bus";

    // Headers, their button and the tiles, in reading order, each tile
    // named by its file and described by its state and error.
    const auto settled = readGridUntil(grid, kSettledWithAFailure);
    ASSERT_EQ(lines(settled), kSettledWithAFailure);
    for (const auto& child : settled) {
        EXPECT_TRUE(child.showing) << child.line();
        EXPECT_FALSE(child.busy) << child.line();
        if (child.role != ATSPI_ROLE_HEADING) {
            EXPECT_TRUE(child.focusable) << child.line();
        }
    }
    // A screen reader heard the tiles' news as they came.
    const auto heard = [&](const std::string& line) {
        return pollFor<bool>(
                   [&]() -> std::optional<bool> {
                       const auto& lines = announced.heard();
                       if (std::find(lines.begin(), lines.end(), line) != lines.end()) return true;
                       return std::nullopt;
                   },
                   kBusLimit)
            .has_value();
    };
    // Every tile's news names its own file, however the tiles moved while
    // it travelled.
    for (const auto& line : {fmt::format("{}: Failed: {}", kRefusedFile, kRefusal), std::string("IMG_0001.jpg: Uploaded"),
                             std::string("IMG_0002.jpg: Uploaded")}) {
        EXPECT_TRUE(heard(line)) << line << " not among:\n" << fmt::format("{}", fmt::join(announced.heard(), "\n"));
    }

    const auto button = grid.find([](const AccessibleNode& node) {
        return node.role() == ATSPI_ROLE_PUSH_BUTTON && node.name() == "Retry Failed Uploads";
    });
    ASSERT_TRUE(button);
    const auto actions = button.actionNames();
    EXPECT_NE(std::find(actions.begin(), actions.end(), "Press"), actions.end()) << fmt::format("{}", fmt::join(actions, ","));

    // The stand-in now takes the file; pressing the button through the bus
    // sends it again, and the grid reads it uploaded.
    standin::uploadArea(standin->server())->script(kRefusedFile, standin::UploadScript{});
    ASSERT_EQ(receivedCount(kRefusedFile), 1);
    ASSERT_TRUE(button.doAction("Press"));
    ASSERT_TRUE(awaitUploads(kRefusedFile, 2)) << seen;
    EXPECT_EQ(lines(readGridUntil(grid, kAllUploaded)), kAllUploaded);
    EXPECT_TRUE(heard(fmt::format("{}: Uploaded", kRefusedFile))) << fmt::format("{}", fmt::join(announced.heard(), "\n"));
}

TEST_F(AccessibilityEndToEndTest, TabReachesRetryFailuresAndSpacePressesIt) {
    ASSERT_NO_FATAL_FAILURE(dropThreeFilesOneRefused());
    ASSERT_TRUE(lineStartingWith("ready")) << seen;
    const auto app = applicationNode();
    ASSERT_TRUE(app) << "the application never showed itself on the accessibility bus";
    const auto grid = findShowing(app, ATSPI_ROLE_LIST, "Uploads");
    ASSERT_TRUE(grid) << "no upload grid on the bus";
    ASSERT_EQ(lines(readGridUntil(grid, kSettledWithAFailure)), kSettledWithAFailure);
    standin::uploadArea(standin->server())->script(kRefusedFile, standin::UploadScript{});

    // The driver's first report is where the focus is before any key:
    // read past it, so each report read after a Tab is that Tab's own. (Read
    // as a Tab's, it put the reading one press behind: on a loaded machine
    // the focus had left the button by the time the report of reaching it
    // was read.)
    ASSERT_TRUE(nextFocus()) << "the driver never said where the focus is:\n" << seen;

    // Tab from wherever the focus is until it lands on the button: every
    // press moves it, and the window has few stops.
    XKeyboard keyboard(display->name());
    bool reached = false;
    for (int presses = 0; presses < 20 && !reached; ++presses) {
        ASSERT_TRUE(keyboard.press(XKeyboard::Key::tab));
        const auto focus = nextFocus();
        ASSERT_TRUE(focus) << "a Tab moved the focus nowhere:\n" << seen;
        reached = *focus == "focus header-button Retry Failed Uploads";
    }
    ASSERT_TRUE(reached) << seen;
    const auto button = grid.find([](const AccessibleNode& node) {
        return node.role() == ATSPI_ROLE_PUSH_BUTTON && node.name() == "Retry Failed Uploads";
    });
    // Space goes where the focus is: only once the screen reader's view
    // agrees that is the button.
    const bool focused = pollFor<bool>(
                             [&]() -> std::optional<bool> {
                                 if (button.has(ATSPI_STATE_FOCUSED)) return true;
                                 return std::nullopt;
                             },
                             kBusLimit)
                             .has_value();
    ASSERT_TRUE(focused) << "the bus does not say the button has the focus:\n" << seen;

    ASSERT_TRUE(keyboard.press(XKeyboard::Key::space));
    EXPECT_TRUE(awaitUploads(kRefusedFile, 2)) << "Space did not retry the file:\n" << seen;
}

// Preferences is a window whose account name a screen reader hears; the
// source list's add buttons are reachable and named.
TEST_F(AccessibilityEndToEndTest, PreferencesNamesTheAccountAndTheAddButtonsAreReachable) {
    startApplication("AccessibilityProcess.DISABLED_OpensPreferences");
    ASSERT_TRUE(lineStartingWith("ready")) << seen;
    const auto app = applicationNode();
    ASSERT_TRUE(app) << "the application never showed itself on the accessibility bus";

    const auto frame = findShowing(app, ATSPI_ROLE_FRAME, "Preferences");
    ASSERT_TRUE(frame) << "Preferences is no window on the bus";
    const auto name = pollFor<AccessibleNode>(
        [&]() -> std::optional<AccessibleNode> {
            auto node = frame.find([](const AccessibleNode& candidate) {
                return candidate.role() == ATSPI_ROLE_LABEL && candidate.description() == "Account name";
            });
            if (node) return node;
            return std::nullopt;
        },
        kBusLimit);
    ASSERT_TRUE(name) << "no account name in Preferences";
    EXPECT_EQ(name->name(), "jo") << "the label's text is not what a screen reader hears";

    for (const std::string& button : {localized("source_list_add_site"), localized("source_list_add_watched_folder")}) {
        const auto found = findShowing(app, ATSPI_ROLE_PUSH_BUTTON, button);
        ASSERT_TRUE(found) << "no button \"" << button << "\" on the bus";
        const auto actions = found.actionNames();
        EXPECT_NE(std::find(actions.begin(), actions.end(), "Press"), actions.end()) << button;
    }
}

// A screen reader walking the tree from the application finds each open
// menu as one of its children, named, with its entries; the tray's status
// line is an entry the keys reach (enabled), and Escape closes the row's.
TEST_F(AccessibilityEndToEndTest, OpenMenusAreInTheApplicationsTreeNamedWithTheirEntries) {
    addWatchedFolder(kWatchedFolder);
    startApplication("AccessibilityProcess.DISABLED_OpensTheRowAndTrayMenus");
    ASSERT_TRUE(lineStartingWith("row-menu-open")) << seen;
    const AccessibleNode app = applicationNode();
    ASSERT_TRUE(app) << "the application is not on the bus";
    const auto openMenu = [&](const std::string& name) {
        return pollFor<AccessibleNode>(
                   [&]() -> std::optional<AccessibleNode> {
                       for (const auto& child : app.children()) {
                           if (child.role() == ATSPI_ROLE_POPUP_MENU && child.name() == name &&
                               child.has(ATSPI_STATE_SHOWING)) {
                               return child;
                           }
                       }
                       return std::nullopt;
                   },
                   kBusLimit)
            .value_or(AccessibleNode());
    };
    const auto entries = [](const AccessibleNode& menu) {
        std::vector<AccessibleNode> named;
        for (const auto& child : menu.children()) {
            if (child.role() != ATSPI_ROLE_SEPARATOR) named.push_back(child);
        }
        return named;
    };

    const AccessibleNode rowMenu = openMenu(kWatchedFolder);
    ASSERT_TRUE(rowMenu) << "the row's menu is not among the application's children, or has no name\n" << seen;
    const auto rowEntries = entries(rowMenu);
    ASSERT_GE(rowEntries.size(), 2u);
    for (const auto& entry : rowEntries) EXPECT_FALSE(entry.name().empty()) << "an unnamed entry";
    XKeyboard keyboard(display->name());
    ASSERT_TRUE(keyboard.press(XKeyboard::Key::escape));

    ASSERT_TRUE(lineStartingWith("tray-menu-open")) << seen;
    const AccessibleNode trayMenu = openMenu("Tolvane");
    ASSERT_TRUE(trayMenu) << "the tray's menu is not among the application's children\n" << seen;
    const auto trayEntries = entries(trayMenu);
    ASSERT_GE(trayEntries.size(), 2u);
    EXPECT_FALSE(trayEntries.front().name().empty()) << "the status line says nothing";
    EXPECT_TRUE(trayEntries.front().has(ATSPI_STATE_ENABLED)) << "the arrow keys skip the status line";
    EXPECT_EQ(trayEntries.back().name(), localized("status_item_quit"));
}

TEST_F(AccessibilityEndToEndTest, TextSetByAssistiveInputEnablesNextAndLogin) {
    startApplication("AccessibilityProcess.DISABLED_AwaitsSignInFromOutside");
    ASSERT_TRUE(lineStartingWith("sheet-shown")) << seen;
    const auto app = applicationNode();
    ASSERT_TRUE(app) << "the application never showed itself on the accessibility bus";

    struct Screen {
        const char* field;
        const char* button;
        const char* text;
    };
    for (const Screen& screen : {Screen{"EMAIL", "Next", kEmail}, Screen{"PASSWORD", "Login", kPassword}}) {
        // The password screen comes after Next.
        const auto shownField = findShowingField(app, screen.field);
        ASSERT_TRUE(shownField) << "no field " << screen.field;
        const auto button = findShowing(app, ATSPI_ROLE_PUSH_BUTTON, screen.button);
        ASSERT_TRUE(button) << "no button " << screen.button;
        EXPECT_FALSE(button.has(ATSPI_STATE_ENABLED)) << screen.button << " is enabled with the field empty";

        ASSERT_TRUE(shownField.setText(screen.text)) << screen.field;
        const bool enabled = pollFor<bool>(
                                 [&]() -> std::optional<bool> {
                                     if (button.has(ATSPI_STATE_ENABLED)) return true;
                                     return std::nullopt;
                                 },
                                 kBusLimit)
                                 .has_value();
        ASSERT_TRUE(enabled) << screen.button << " stayed disabled after the text was set";
        ASSERT_TRUE(button.doAction("Press")) << screen.button;
    }
    EXPECT_TRUE(lineStartingWith("signed-in")) << seen;
}

}  // namespace
}  // namespace accessibility_e2e
}  // namespace tolvane::test
