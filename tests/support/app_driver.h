#pragma once
// The driver's side of an end-to-end test: code that runs inside the
// application's own process (a child the test process started), presses
// keys and clicks in the real widgets with QTest, and reports what it sees
// as lines on stdout for the test process to read.
//
//   void myDriver() { auto signedIn = signIn(kEmail, kPassword); ... say("done"); }
//   TEST(MyProcess, DISABLED_Runs) { runTheApplicationWith(&myDriver); }

#include <QModelIndex>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <string>

class QAbstractItemModel;
class QFileDialog;
class QLineEdit;

namespace tolvane::shell {
class MainWindow;
class UploadPane;
}

namespace tolvane::test {

// One line for the test process, flushed at once.
void say(const std::string& line);

// Runs Qt's events (and with them the main queue) until `done` or the step
// limit.
bool waitFor(const std::function<bool()>& done);

// A variable the test process set for the application, or "".
std::string environment(const char* name);

// The application's main window, once it exists.
shell::MainWindow* mainWindow();

// The sign-in sheet's visible field with the accessible name `name`
// ("EMAIL", "PASSWORD").
QLineEdit* visibleField(shell::MainWindow* window, const char* name);

struct SignedIn {
    shell::MainWindow* window = nullptr;  // none when it failed
    std::string failure;                  // what went wrong, for a "failed:" line
};

// Types the e-mail address and the password into the sheet, as a user does,
// and waits until the account's tree is stored and the sheets are gone.
SignedIn signIn(const char* email, const char* password);

// No window manager gives the focus on the tests' servers: the window takes
// it, as a click would give it. Whether it has it within `limit`.
bool takeFocus(shell::MainWindow* window, std::chrono::milliseconds limit);

// signIn, then the window takes the focus (for up to five seconds) as the
// desktop would give it on a click; the window, or none when sign-in failed.
shell::MainWindow* signInAndTakeFocus(const char* email, const char* password);

// Picks the row named `name` in the source list with a click and waits
// until the upload pane shows it; false when it never did.
bool chooseSourceRow(shell::MainWindow& window, const QString& name);

// Drags `files` over the middle of the pane and drops them there, as the
// window system delivers a drag from the file manager: enter, a move once
// the items are read, then the drop, each to the widget under the pointer.
// Says "drag ..." and "dropped ..." lines, or a "failed: ..." one.
void dropFiles(shell::MainWindow& window, shell::UploadPane& pane, const QStringList& files);

// Types `folder` into the chooser's name field and presses Return, as a
// person goes to a folder, until the chooser shows it with the field
// emptied; false when three tries did not get there. A try that did not is
// said ("chooser: ..."), with what the field and the chooser held.
bool goToFolder(QFileDialog& chooser, QLineEdit& name, const QString& folder);

// The row whose text is `name`, searched through the whole tree.
QModelIndex rowNamed(const QAbstractItemModel& model, const QString& name, const QModelIndex& parent = {});

// How many of Mesa's EGL and GL driver libraries this process has loaded.
int loadedGraphicsDrivers();

// The body of a child's test: the executable's own entry, with `driver`
// started once the event loop runs and the access token kept in memory (no
// keyring is touched). Says "exited <status>" and ends the process as the
// executable does (endProcess), so the child's exit status is the
// application's and no static destructor races the application's threads.
[[noreturn]] void runTheApplicationWith(void (*driver)());
// The same with the desktop's keyring, as the executable asks it (the
// test keyring of scripts/with-test-keyring.sh).
[[noreturn]] void runTheApplicationWithItsKeyring(void (*driver)());

}  // namespace tolvane::test
