#include "shell/main_window.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QSplitter>
#include <QUrl>
#include <QVBoxLayout>

#include "application/app_events.h"
#include "client/tolvane_urls.h"
#include "core/logging/log_system.h"
#include "platform/base64.h"
#include "platform/main_queue.h"
#include "shell/alerts.h"
#include "shell/empty_view.h"
#include "shell/shell_text.h"
#include "shell/wait_sheet.h"
#include "application/wait_titles.h"
#include "store/entities/folder.h"
#include "store/entities/upload_album_entity.h"
#include "store/entities/user_entity.h"

namespace tolvane::shell {

namespace {
QByteArray readBytes(UserDefaults& defaults, const char* key) {
    auto text = defaults.string(key);
    if (!text) return {};
    auto bytes = base64Decode(*text);
    if (!bytes) return {};
    return QByteArray(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size()));
}
void writeBytes(UserDefaults& defaults, const char* key, const QByteArray& bytes) {
    defaults.set(key, base64Encode(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))));
}
}  // namespace

MainWindow::MainWindow(ApplicationServices services, SignInSheetFactory sheetFactory, QWidget* parent)
    : QMainWindow(parent), services_(std::move(services)), sheetFactory_(std::move(sheetFactory)) {
    setObjectName("mainWindow");
    setWindowTitle("Tolvane");
    setAccessibleName("Tolvane");
    setMinimumSize(600, 300);
    resize(900, 560);

    SignInVerification::Services signInServices;
    signInServices.queue = services_.apiManager;
    signInServices.userManager = services_.userManager;
    signInServices.mainContext = services_.dataManager->mainContext();
    signIn_ = SignInVerification::create(std::move(signInServices));

    splitter_ = new QSplitter(this);
    splitter_->setObjectName("mainSplitter");
    splitter_->setChildrenCollapsible(false);
    sourceList_ = new QListWidget(splitter_);
    sourceList_->setObjectName("sourceList");
    sourceList_->setAccessibleName(text("source_list_name"));
    sourceList_->setMinimumWidth(180);
    // Every row is one line in one font: the list sizes one row instead of
    // laying out each of an account's thousands of galleries before it paints.
    sourceList_->setUniformItemSizes(true);
    emptyView_ = new EmptyView(splitter_);
    splitter_->addWidget(sourceList_);
    splitter_->addWidget(emptyView_);
    splitter_->setStretchFactor(1, 1);
    splitter_->setSizes({220, 680});
    setCentralWidget(splitter_);
    restoreFrame();

    auto& center = NotificationCenter::defaultCenter();
    std::weak_ptr<bool> alive = alive_;
    loggedInObserver_ = ScopedObserver(center, center.addObserver(kUserLoggedInNotification, [this, alive](const Notification&) {
        mainQueue().async([this, alive] {
            if (!alive.expired()) userLoggedIn();
        });
    }));
    loggedOutObserver_ = ScopedObserver(center, center.addObserver(kUserLoggedOutNotification, [this, alive](const Notification&) {
        mainQueue().async([this, alive] {
            if (!alive.expired()) userLoggedOut();
        });
    }));

    // The first refresh, a quarter of a second after the window is made;
    // with the wait sheet only when no tree is stored yet.
    firstRefresh_ = Timer::once(mainQueue(), std::chrono::milliseconds(250), [this, alive] {
        if (alive.expired()) return;
        refreshContent(services_.userManager->rootFolderObjectIDs().empty());
    });
    reloadSourceList();
    TNLogger::shared().debug(LogSystem::ui, "Main window loaded.");
}

MainWindow::~MainWindow() {
    alive_.reset();
    firstRefresh_.reset();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!shownOnce_) {
        shownOnce_ = true;
        std::weak_ptr<bool> alive = alive_;
        mainQueue().async([this, alive] {
            if (!alive.expired() && !services_.userManager->currentUserObjectID()) showLoginSheet();
        });
    }
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && refreshPolicy_.shouldRefreshOnBecomingMain()) {
        refreshContent(false);
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    saveFrame();
    QMainWindow::closeEvent(event);
}

void MainWindow::restoreFrame() {
    auto defaults = UserDefaults::standard();
    const auto frame = readBytes(*defaults, frameKey);
    if (!frame.isEmpty()) restoreGeometry(frame);
    const auto sizes = readBytes(*defaults, splitterKey);
    if (!sizes.isEmpty()) splitter_->restoreState(sizes);
}

void MainWindow::saveFrame() {
    auto defaults = UserDefaults::standard();
    writeBytes(*defaults, frameKey, saveGeometry());
    writeBytes(*defaults, splitterKey, splitter_->saveState());
}

void MainWindow::showLoginSheet() {
    requireMainThread("MainWindow::showLoginSheet");
    if (signInDialog_) return;  // already up
    auto* dialog = new QDialog(this);
    dialog->setObjectName("signInSheet");
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAccessibleName(text("signin_sheet_name"));
    dialog->setFixedSize(600, 450);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    SignInSheetHooks hooks;
    std::weak_ptr<bool> alive = alive_;
    hooks.onLoginCompleted = [this, alive](const OAuthCredential& credential,
                                           const std::vector<TQLoginWarning>& warnings) {
        if (!alive.expired()) handleLoginCompleted(credential, warnings);
    };
    hooks.onForgotPassword = [this] {
        services_.appAnalytics->track(AppEvents::forgotPassword());
        openPage("/forgot-password");
    };
    hooks.onStartTrial = [this] {
        services_.appAnalytics->track(AppEvents::startFreeTrial());
        openPage("/signup");
    };
    hooks.onOTPContactUs = [this] { openPage("/contact"); };
    signInSheet_ = sheetFactory_(std::move(hooks), dialog);
    layout->addWidget(signInSheet_->widget());
    signInDialog_ = dialog;
    dialog->open();
}

void MainWindow::openPage(const char* path) {
    const QUrl url(qtext(TolvaneURLs::secureBase()) + QString::fromLatin1(path));
    if (url.isValid()) QDesktopServices::openUrl(url);
}

void MainWindow::handleLoginCompleted(const OAuthCredential& credential, const std::vector<TQLoginWarning>& warnings) {
    std::weak_ptr<bool> alive = alive_;
    signIn_->complete(credential, warnings, [this, alive](const SignInOutcome& outcome) {
        if (!alive.expired()) loginFinished(outcome);
    });
}

void MainWindow::loginFinished(const SignInOutcome& outcome) {
    std::weak_ptr<bool> alive = alive_;
    switch (outcome.kind) {
        case SignInOutcome::Kind::signedIn:
            closeSignInSheet();
            if (outcome.passwordCompromised) {
                currentAlert_ = showAlert(this, text("login_password_compromised_title"), qtext(outcome.message));
            }
            return;
        case SignInOutcome::Kind::accountRefused:
            if (signInSheet_) signInSheet_->showAccountProblem(outcome.message);
            return;
        case SignInOutcome::Kind::secretStoreFailed:
            if (signInSheet_) signInSheet_->showAccountProblem(outcome.message);
            return;
        case SignInOutcome::Kind::retryable:
            currentAlert_ = showAlert(
                signInDialog_ ? static_cast<QWidget*>(signInDialog_) : this, text("login-error-title"),
                text("login-user-error"),
                [this, alive] {
                    if (alive.expired()) return;
                    signIn_->retry([this, alive](const SignInOutcome& again) {
                        if (!alive.expired()) loginFinished(again);
                    });
                },
                text("login-button-retry"));
            return;
    }
}

void MainWindow::closeSignInSheet() {
    if (signInDialog_) {
        signInDialog_->close();
        signInDialog_->deleteLater();
    }
    signInDialog_ = nullptr;
    signInSheet_.reset();
}

void MainWindow::userLoggedIn() {
    closeSignInSheet();
    refreshContent(true);
}

void MainWindow::userLoggedOut() {
    TNLogger::shared().debug(LogSystem::app, "MainWindowController handling user logout.");
    endSheets();
    reloadSourceList();
    showLoginSheet();
}

void MainWindow::endSheets() {
    if (waitSheet_) {
        waitSheet_->close();
        waitSheet_->deleteLater();
        waitSheet_ = nullptr;
    }
    if (currentAlert_) currentAlert_->close();
    closeSignInSheet();
}

void MainWindow::refreshContent(bool showWaitSheet) {
    requireMainThread("MainWindow::refreshContent");
    if (!services_.userManager->currentUserObjectID()) return;
    QPointer<WaitSheet> sheet;
    if (showWaitSheet) {
        if (waitSheet_) {
            waitSheet_->close();
            waitSheet_->deleteLater();
        }
        sheet = new WaitSheet(text("refreshing_wait_message"), WaitTitles::refreshAlternateTitles(), this);
        waitSheet_ = sheet;
        sheet->open();
    }
    std::weak_ptr<bool> alive = alive_;
    services_.userManager->refreshUserData([this, alive, sheet, showWaitSheet](std::optional<UserDataRefreshError> error) {
        // On the manager's executor: hop to the main queue.
        mainQueue().async([this, alive, sheet, showWaitSheet, error] {
            if (alive.expired()) return;
            if (sheet) {
                sheet->close();
                sheet->deleteLater();
            }
            if (waitSheet_ == sheet) waitSheet_ = nullptr;
            if (!error) {
                reloadSourceList();
                return;
            }
            TNLogger::shared().error(LogSystem::ui, "The account's refresh failed: {}", error->what());
            if (showWaitSheet) {
                currentAlert_ = showAlert(this, text("refresh_nodes_error"), text("check_internet_connection"));
            }
        });
    });
}

void MainWindow::reloadSourceList() {
    sourceList_->clear();
    if (!services_.userManager->currentUserObjectID()) {
        emptyView_->setState(EmptyState::of(EmptyState::Kind::noSelection));
        return;
    }
    auto add = [this](const std::optional<std::string>& name, int depth) {
        auto* item = new QListWidgetItem(QString(depth * 4, QChar(' ')) + qtext(name.value_or(std::string())), sourceList_);
        item->setData(Qt::AccessibleTextRole, qtext(name.value_or(std::string())));
    };
    // The root folders and the galleries and folders right inside them.
    for (const auto& folder : services_.userSiteManager->rootFolders()) {
        add(folder->name(), 0);
        for (const auto& child : folder->children()) {
            if (auto gallery = std::dynamic_pointer_cast<UploadAlbumEntity>(child)) add(gallery->name(), 1);
            if (auto inner = std::dynamic_pointer_cast<Folder>(child)) add(inner->name(), 1);
        }
    }
    emptyView_->setState(EmptyState::of(sourceList_->count() == 0 ? EmptyState::Kind::waitingForFiles
                                                                   : EmptyState::Kind::noSelection));
}

}  // namespace tolvane::shell
