#include "support/app_driver.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "core/dependencies/dependencies.h"
#include "platform/in_memory_secret_store.h"
#include "programs/program_start.h"
#include "shell/main_window.h"
#include "shell/signin/login_view.h"
#include "shell/source_list/source_list_view.h"
#include "store/account/authenticated_user_manager.h"
#include "support/end_to_end_limits.h"

namespace tolvane::test {

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

bool waitFor(const std::function<bool()>& done) {
    return QTest::qWaitFor(done, static_cast<int>(std::chrono::milliseconds(kEndToEndStepLimit).count()));
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

shell::MainWindow* mainWindow() {
    for (auto* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<shell::MainWindow*>(widget)) return window;
    }
    return nullptr;
}

QLineEdit* visibleField(shell::MainWindow* window, const char* name) {
    if (!window || !window->signInDialog()) return nullptr;
    auto* view = window->signInDialog()->findChild<shell::LoginView*>();
    if (!view) return nullptr;
    for (auto* field : view->findChildren<QLineEdit*>()) {
        if (field->isVisible() && field->accessibleName() == name) return field;
    }
    return nullptr;
}

SignedIn signIn(const char* email, const char* password) {
    shell::MainWindow* window = nullptr;
    if (!waitFor([&] { return (window = mainWindow()) && visibleField(window, "EMAIL"); })) {
        return {nullptr, "no sign-in sheet"};
    }
    QTest::keyClicks(visibleField(window, "EMAIL"), email);
    QTest::keyClick(visibleField(window, "EMAIL"), Qt::Key_Return);
    if (!waitFor([&] { return visibleField(window, "PASSWORD") != nullptr; })) return {nullptr, "no password screen"};
    QTest::keyClicks(visibleField(window, "PASSWORD"), password);
    QTest::keyClick(visibleField(window, "PASSWORD"), Qt::Key_Return);
    auto users = Dependencies::Container::shared().resolveDependency<AuthenticatedUserManager>();
    if (!waitFor([&] {
            // The source list reads the account's rows off the main thread.
            return users->currentUserObjectID() && !window->signInDialog() && !window->waitSheet() &&
                   !users->rootFolderObjectIDs().empty() && !window->sourceList()->sourceModel()->isLoading();
        })) {
        return {nullptr, "not signed in"};
    }
    return {window, {}};
}

bool takeFocus(shell::MainWindow* window, std::chrono::milliseconds limit) {
    window->activateWindow();
    return QTest::qWaitFor([&] { return window->isActiveWindow(); }, static_cast<int>(limit.count()));
}

shell::MainWindow* signInAndTakeFocus(const char* email, const char* password) {
    const auto signedIn = signIn(email, password);
    if (signedIn.window) takeFocus(signedIn.window, std::chrono::seconds(5));
    return signedIn.window;
}

QModelIndex rowNamed(const QAbstractItemModel& model, const QString& name, const QModelIndex& parent) {
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        if (index.data(Qt::DisplayRole).toString() == name) return index;
        if (auto found = rowNamed(model, name, index); found.isValid()) return found;
    }
    return {};
}

void runTheApplicationWith(void (*driver)()) {
    setSharedSecretStore(std::make_shared<InMemorySecretStore>());
    static void (*chosen)() = nullptr;
    chosen = driver;
    qAddPreRoutine([] { QTimer::singleShot(0, [] { chosen(); }); });
    static char name[] = "tolvane";
    static char* argv[] = {name, nullptr};
    const int status = startApplication(1, argv, false);
    say(fmt::format("exited {}", status));
    endProcess(status);
}

}  // namespace tolvane::test
