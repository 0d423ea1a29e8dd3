/*
 * Builds the application's File, Uploads, Window and Help menus on a given QMenuBar and routes
 * each entry through hooks supplied by the caller. Every action made by add runs choose. choose
 * reads fresh facts from hooks_.facts, re-checks the entry with appMenuItemState, and either beeps
 * or calls hooks_.perform. validate re-applies titles and enabled states to every added action. It
 * runs at construction, whenever a menu is about to open, and from an application-wide event
 * filter just before a matching shortcut fires.
 */
#include "shell/app_menu/application_menu_bar.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>

#include "core/string_helpers.h"

namespace tolvane::shell {

namespace {
QString text(const char* key) { return QString::fromStdString(localized(key)); }
}  // namespace

// Escapes literal ampersands, then marks the first case-insensitive match of letter as the
// mnemonic. For example, "Save & Quit" with 'Q' becomes "Save && &Quit".
QString withMnemonic(const QString& title, char letter) {
    QString escaped = title;
    escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
    qsizetype at = escaped.indexOf(QLatin1Char(letter), 0, Qt::CaseInsensitive);
    // Not inside a doubled ampersand, and not at all: the first character.
    if (at < 0 || letter == '&') at = 0;
    escaped.insert(at, QLatin1Char('&'));
    return escaped;
}

ApplicationMenuBar::ApplicationMenuBar(QMenuBar* bar, ApplicationMenuHooks hooks, QObject* parent)
    : QObject(parent), hooks_(std::move(hooks)) {
    using C = AppMenuCommand;
    file_ = bar->addMenu(withMnemonic(text("menu_file"), 'F'));
    file_->setObjectName("fileMenu");
    add(file_, C::chooseFilesForUpload, text("upload_photos"), 'U', QKeySequence(Qt::CTRL | Qt::Key_O));
    add(file_, C::addAutoUploadFolder, text("menu_watch_folder"), 'W', QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    file_->addSeparator();
    add(file_, C::createGallery, QStringLiteral("Create Gallery\u2026"), 'G', QKeySequence(Qt::CTRL | Qt::Key_N));
    add(file_, C::createFolder, QStringLiteral("Create Folder\u2026"), 'F', QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    add(file_, C::importFolders, QStringLiteral("Import Folders\u2026"), 'I', QKeySequence(Qt::CTRL | Qt::Key_I));
    file_->addSeparator();
    add(file_, C::openPreferences, text("menu_preferences"), 'P', QKeySequence(Qt::CTRL | Qt::Key_Comma));
    // A separator is added only when at least one of the two trailing entries follows it.
    if (hooks_.closeWindow || hooks_.quit) file_->addSeparator();
    if (hooks_.closeWindow) {
        auto* close = file_->addAction(withMnemonic(text("menu_close_window"), 'C'));
        close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
        // Close and Quit bypass add, so they are not in actions_. They are never validated or
        // refused, and they call their hooks directly.
        connect(close, &QAction::triggered, this, [this] { hooks_.closeWindow(); });
    }
    if (hooks_.quit) {
        auto* quit = file_->addAction(withMnemonic(text("menu_quit"), 'Q'));
        quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
        quit->setMenuRole(QAction::QuitRole);
        connect(quit, &QAction::triggered, this, [this] { hooks_.quit(); });
    }

    uploads_ = bar->addMenu(withMnemonic(text("menu_uploads"), 'U'));
    uploads_->setObjectName("uploadsMenu");
    add(uploads_, C::pauseOrResume, text("pause_menu_title"), 'P', QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P));
    add(uploads_, C::retryAllUploadAlbums, text("retry_failed_uploads"), 'R', QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    add(uploads_, C::clearCompletedUploads, text("menu_clear_completed"), 'C', QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K));

    window_ = bar->addMenu(withMnemonic(text("menu_window"), 'W'));
    window_->setObjectName("windowMenu");
    add(window_, C::openMainWindow, text("menu_main_window"), 'M', QKeySequence(Qt::CTRL | Qt::Key_0));

    help_ = bar->addMenu(withMnemonic(text("menu_help"), 'H'));
    help_->setObjectName("helpMenu");
    add(help_, C::openOnlineSupport, text("menu_online_help"), 'H', QKeySequence(QKeySequence::HelpContents));
    add(help_, C::openVaultLandingURL, text("show_vault_info"), 'R', {});
    help_->addSeparator();
    // The same words as the tray's entry, where it needs Alt held.
    add(help_, C::copyDebugLogs, QStringLiteral("Copy Debug Logs to Clipboard"), 'D', {});
    help_->addSeparator();
    add(help_, C::openAboutPanel, text("menu_about"), 'A', {});
    // The About action was stored in actions_ by the add call just above, so this lookup finds it.
    actions_[C::openAboutPanel]->setMenuRole(QAction::AboutRole);

    for (QMenu* menu : {file_, uploads_, window_, help_}) {
        // Strips the mnemonic markers so the accessible name is the plain title.
        menu->setAccessibleName(menu->title().remove(QLatin1Char('&')));
        connect(menu, &QMenu::aboutToShow, this, &ApplicationMenuBar::validate);
    }
    // The event filter compares against this window to ignore key presses meant for other windows.
    window_host_ = bar->window();
    // Qt offers every key press with modifiers to the focused widget as a
    // ShortcutOverride before it looks the keys up among the shortcuts.
    QCoreApplication::instance()->installEventFilter(this);
    // Sets titles and enabled states before any menu is first opened.
    validate();
}

bool ApplicationMenuBar::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ShortcutOverride) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != window_host_) return false;
    // The event climbs from the focused widget to the window: look once at
    // its start, and at the window (where a press without focus lands).
    if (widget != QApplication::focusWidget() && !widget->isWindow()) return false;
    // Only a single key combination is compared, so multi-key sequences are never matched here.
    const QKeySequence pressed(static_cast<QKeyEvent*>(event)->keyCombination());
    for (const auto& [command, entry] : actions_) {
        // Entries without a shortcut, such as About, are skipped so an empty sequence never counts
        // as a match.
        if (!entry->shortcut().isEmpty() && entry->shortcut() == pressed) {
            // Refreshes enabled states before Qt looks up the shortcut, so an entry that has just
            // become disabled does not fire.
            validate();
            break;
        }
    }
    return false;  // the shortcut itself runs as usual
}

QAction* ApplicationMenuBar::add(QMenu* menu, AppMenuCommand command, const QString& title, char mnemonic,
                                 const QKeySequence& keys) {
    auto* entry = menu->addAction(withMnemonic(title, mnemonic));
    // An empty sequence leaves the action with no shortcut at all.
    if (!keys.isEmpty()) entry->setShortcut(keys);
    // Shortcuts work wherever the window has the focus, menus closed.
    entry->setShortcutContext(Qt::WindowShortcut);
    connect(entry, &QAction::triggered, this, [this, command] { choose(command); });
    actions_[command] = entry;
    // Kept so apply can rebuild a changed title with the same mnemonic letter.
    mnemonics_[command] = mnemonic;
    return entry;
}

QAction* ApplicationMenuBar::action(AppMenuCommand command) const {
    const auto found = actions_.find(command);
    // Returns null for a command that add never registered.
    return found == actions_.end() ? nullptr : found->second;
}

void ApplicationMenuBar::apply(AppMenuCommand command, QAction* entry, const AppMenuFacts& facts) {
    const auto state = appMenuItemState(command, facts);
    // When the state carries no title, the current text stays as it is.
    if (state.title) entry->setText(withMnemonic(QString::fromStdString(*state.title), mnemonics_[command]));
    entry->setEnabled(state.enabled);
}

void ApplicationMenuBar::validate() {
    const AppMenuFacts facts = hooks_.facts();
    for (const auto& [command, entry] : actions_) apply(command, entry, facts);
}

void ApplicationMenuBar::choose(AppMenuCommand command) {
    const AppMenuFacts facts = hooks_.facts();
    QAction* entry = action(command);
    // Updates the entry first, so its shown state matches the facts used for the decision below.
    if (entry) apply(command, entry, facts);
    // A command is allowed only if its state is enabled and, for commands that need sign-in, the
    // facts report a signed-in user.
    const bool allowed = appMenuItemState(command, facts).enabled &&
                         (!appMenuCommandNeedsSignIn(command) || facts.signedIn);
    if (!allowed) {
        // A caller-supplied beep hook takes precedence over the platform beep.
        if (hooks_.beep) hooks_.beep();
        else QApplication::beep();
        return;
    }
    hooks_.perform(command);
}

}  // namespace tolvane::shell
