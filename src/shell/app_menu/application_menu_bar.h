#pragma once
// The application menu on a menu bar: File (upload, watch a folder, create
// a gallery or folder, import folders, preferences, close, quit), Uploads
// (pause or resume, retry failed, clear completed), Window and Help (online
// help, the RAW storage page, the debug-log copy, about). Every menu has a
// mnemonic and every command a keyboard shortcut where one is usual.
//
// Entries are enabled and titled by appMenuItemState from facts read
// afresh each time a menu opens, and once more when a command is chosen:
// a command that is not enabled then only beeps. A shortcut is decided
// when its keys are pressed: the entries are validated just before Qt
// looks for the shortcut, since a disabled entry takes its keys and does
// nothing (after a sign-in no menu may have been opened yet).
// Main-thread object.

#include <functional>
#include <map>

#include <QObject>

#include "presentation/app_menu/application_menu.h"

class QAction;
class QMenu;
class QMenuBar;

namespace tolvane::shell {

struct ApplicationMenuHooks {
    std::function<AppMenuFacts()> facts;          // required
    std::function<void(AppMenuCommand)> perform;  // required
    std::function<void()> closeWindow;            // empty: no entry
    std::function<void()> quit;                   // empty: no entry
    std::function<void()> beep;                   // empty: QApplication::beep
};

class ApplicationMenuBar : public QObject {
    Q_OBJECT
public:
    ApplicationMenuBar(QMenuBar* bar, ApplicationMenuHooks hooks, QObject* parent = nullptr);

    QAction* action(AppMenuCommand command) const;
    QMenu* fileMenu() const { return file_; }
    QMenu* uploadsMenu() const { return uploads_; }
    QMenu* windowMenu() const { return window_; }
    QMenu* helpMenu() const { return help_; }

    // Enables and titles every entry from fresh facts (each menu does it as
    // it opens).
    void validate();
    // What choosing the command does: checks it again, then performs it or
    // beeps.
    void choose(AppMenuCommand command);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAction* add(QMenu* menu, AppMenuCommand command, const QString& title, char mnemonic, const QKeySequence& keys);
    void apply(AppMenuCommand command, QAction* action, const AppMenuFacts& facts);

    QWidget* window_host_ = nullptr;  // the window the menu bar is on
    ApplicationMenuHooks hooks_;
    QMenu* file_ = nullptr;
    QMenu* uploads_ = nullptr;
    QMenu* window_ = nullptr;
    QMenu* help_ = nullptr;
    std::map<AppMenuCommand, QAction*> actions_;
    std::map<AppMenuCommand, char> mnemonics_;
};

// The text with '&' doubled (so a name shows its ampersands) and a
// mnemonic before the first `letter` (any case), else before the first
// character.
QString withMnemonic(const QString& title, char letter);

}  // namespace tolvane::shell
