#include "shell/main_window.h"

#include "store/account/authenticated_user_manager.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QSessionManager>
#include <QShortcut>
#include <QMenuBar>
#include <QAction>
#include <QDesktopServices>
#include <QDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QCheckBox>
#include <QMessageBox>
#include <QSplitter>
#include <QUrl>
#include <QVBoxLayout>

#include "presentation/app_events.h"
#include "client/tolvane_urls.h"
#include "core/identity/installation_identifier.h"
#include "core/identity/tq_networking.h"
#include "core/logging/log_system.h"
#include "platform/base64.h"
#include "platform/main_queue.h"
#include "shell/common/alert_focus.h"
#include "shell/common/alerts.h"
#include "shell/common/sheet_frame.h"
#include "shell/common/window_fit.h"
#include "shell/empty_view.h"
#include "shell/quit_watch.h"
#include "shell/shell_text.h"
#include "shell/wait_sheet.h"
#include "presentation/raw_upload_allowance.h"
#include "presentation/storage_offer_policy.h"
#include "presentation/wait_titles.h"
#include "shell/source_list/source_list_view.h"
#include "presentation/source_actions/signed_in_upload_account.h"
#include "presentation/source_actions/source_actions.h"
#include "presentation/source_actions/upload_roads.h"
#include "shell/source_actions/source_list_drop_controller.h"
#include "shell/source_actions/window_upload_host.h"
#include "shell/upload_pane/upload_pane.h"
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

namespace {

// What the source list asks of a watched folder's automatic uploads.
std::function<std::optional<AutoUploadWorkState>(const AutoUploadFolderRef&)> watchedFolderStateOf(
    std::shared_ptr<AutoUploadManager> manager) {
    if (!manager) return {};
    return [manager = std::move(manager)](const AutoUploadFolderRef& folder) { return manager->workState(folder); };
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
    sourceList_ = new SourceListView(
        SourceListServices{services_.dataManager, services_.userSiteManager, services_.folderManager,
                           services_.uploadManager, watchedFolderStateOf(services_.autoUploadManager), {},
                           [this]() -> std::optional<bool> {
                               if (!credentialKnown_) return std::nullopt;
                               return services_.userManager->currentUserObjectID().has_value();
                           }},
        splitter_);
    connect(sourceList_, &SourceListView::itemSelected, this,
            [this](const SourceItem& item, TopLevelItem section) { sourceListDidSelect(item, section); });
    // A rebuilt list without the shown item's row (a watched folder
    // removed, a gallery gone with the account) takes its pane away.
    connect(sourceList_->sourceModel(), &QAbstractItemModel::modelReset, this, [this] {
        if (!shownItem_) {
            // The account's galleries arrive after the window is made.
            showSourceListState();
            return;
        }
        if (sourceList_->sourceModel()->indexForItem(*shownItem_).isValid()) return;
        shownItem_.reset();
        contentAcceptsDrops_ = false;
        clearUploadPane();
        emptyView_->setState(EmptyState::of(EmptyState::Kind::noSelection));
    });
    uploadPane_ = new UploadPane(splitter_);
    emptyView_ = uploadPane_->emptyView();
    emptyView_->setAccessibleName(text("content_pane_name"));
    wireSourceListActions();
    splitter_->addWidget(sourceList_);
    splitter_->addWidget(uploadPane_);
    splitter_->setStretchFactor(1, 1);
    splitter_->setSizes({220, 680});
    setCentralWidget(splitter_);
    restoreFrame();
    // Opened whole on its screen, small or scaled up: the frame's buttons
    // stay within reach.
    fitToItsScreen(*this);
    // Quit (menu, tray, Ctrl+Q) and the end of the desktop session close no
    // window: the frame is saved on their way out too.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { saveFrame(); });
    watchForQuit();
#if QT_CONFIG(sessionmanager)
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { saveFrame(); });
    }
#endif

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
    // Posted on the refresh's thread, whoever asked for it.
    accountRefreshedObserver_ =
        ScopedObserver(center, center.addObserver(kUserDataRefreshNotification, [this, alive](const Notification&) {
            mainQueue().async([this, alive] {
                if (!alive.expired()) accountRefreshed();
            });
        }));

    // The first refresh, a quarter of a second after the window is made and
    // once the session's token is known; with the wait sheet only when no
    // tree is stored yet.
    firstRefresh_ = Timer::once(mainQueue(), std::chrono::milliseconds(250), [this, alive] {
        if (alive.expired()) return;
        firstRefreshDue_ = true;
        firstRefreshIfReady();
    });
    // Read off the main thread; the keyring is asked only once the window
    // is on screen (start-up holds it until then).
    loadCredential();
    listenForIdentifierNotSaved();
    // The list began reading the account's tree when it was made.
    showSourceListState();
    updateRawUploadingAllowed();
    TNLogger::shared().debug(LogSystem::ui, "Main window loaded.");
}

MainWindow::~MainWindow() {
    alive_.reset();
    InstallationIdentifier::setNotSavedListener({});
    firstRefresh_.reset();
    mediaChooserObserver_ = ScopedObserver();
    // The list's hooks reach the controller and the actions: drop them first.
    sourceList_->setDropHooks({});
    sourceList_->setContextMenuProvider({});
    dropController_.reset();
    actions_.reset();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Again on the screen it shows on, with the frame the window manager
    // gave it where it has said so already.
    fitToItsScreen(*this);
    // On the first show, and on every return of a signed-out window (the
    // sheet may have been taken away while it was hidden).
    if (!shownOnce_ || (signInDialog_ && !signInDialog_->isVisible())) {
        shownOnce_ = true;
        std::weak_ptr<bool> alive = alive_;
        mainQueue().async([this, alive] {
            if (!alive.expired()) offerSignInIfSignedOut();
        });
    }
}

void MainWindow::giveQuitKeys(QWidget* modal) {
    auto* quitKeys = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), modal);
    connect(quitKeys, &QShortcut::activated, this, [this] {
        for (auto* action : menuBar()->findChildren<QAction*>()) {
            if (action->menuRole() == QAction::QuitRole && action->isEnabled()) {
                action->trigger();
                return;
            }
        }
    });
}

void MainWindow::showLoginSheetIfSignedOut() {
    if (!credentialKnown_) return;  // who is signed in is not known yet
    if (!services_.userManager->currentUserObjectID()) showLoginSheet();
}

void MainWindow::loadCredential() {
    std::weak_ptr<bool> alive = alive_;
    TQNetworking::sessionToken().load([this, alive](const SecretOutcome<std::optional<OAuthCredential>>& outcome) {
        mainQueue().async([this, alive, outcome] {
            if (!alive.expired()) credentialKnown(outcome);
        });
    });
}

void MainWindow::credentialKnown(const SecretOutcome<std::optional<OAuthCredential>>& outcome) {
    const bool again = credentialKnown_;  // after Try Again
    credentialKnown_ = true;
    if (services_.signedInFacts) services_.signedInFacts->update();
    // The sheet first, then what went wrong on top of it: an alert mapped
    // before the sheet would lie under it.
    offerSignInIfSignedOut();
    // The list shows the account's tree only once someone is known to be
    // signed in, and none while nobody is (the token could not be read, or
    // none is stored after a session that kept its sign-in in memory).
    reloadSourceList();
    sayKeyringOutcome(outcome);
    sayIdentifierNotSavedMeanwhile();
    if (again && services_.userManager->currentUserObjectID()) {
        closeSignInSheet();
        refreshContent(true);
    }
    firstRefreshIfReady();
    emit signInRead();
}

void MainWindow::offerSignInIfSignedOut() {
    if (!shownOnce_ || !credentialKnown_ || signInOffered_) return;
    signInOffered_ = true;
    showLoginSheetIfSignedOut();
    openPendingStartUpAlerts();
}

void MainWindow::firstRefreshIfReady() {
    if (!firstRefreshDue_ || !credentialKnown_ || firstRefreshDone_) return;
    firstRefreshDone_ = true;
    refreshContent(services_.userManager->rootFolderObjectIDs().empty());
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::ActivationChange || !isActiveWindow()) return;
    showStorageOfferIfNeeded();
    if (refreshPolicy_.shouldRefreshOnBecomingMain()) refreshContent(false);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    saveFrame();
    if (!isQuitting() && shouldExplainClosing()) {
        // Hidden once the user has read why it goes on.
        event->ignore();
        explainClosing();
        return;
    }
    // Hidden, not destroyed (WA_DeleteOnClose is off); the application
    // stays running (quitOnLastWindowClosed is off).
    QMainWindow::closeEvent(event);
}

bool MainWindow::shouldExplainClosing() const {
    if (trayShown_ && trayShown_()) return false;
    return services_.groupDefaults && !services_.groupDefaults->boolValue(kHasExplainedClosingKey);
}

void MainWindow::explainClosing() {
    if (closingNote_) {
        closingNote_->raise();
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    closingNote_ = showAlert(this, text("closing_keeps_uploading_title"), text("closing_keeps_uploading_msg"), [this, alive] {
        if (alive.expired()) return;
        if (services_.groupDefaults) services_.groupDefaults->set(kHasExplainedClosingKey, true);
        hide();
    });
    closingNote_->setObjectName("closingNote");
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
    if (signInDialog_) {
        // Up already, or hidden by something else: shown again as it was.
        if (!signInDialog_->isVisible()) signInDialog_->open();
        return;
    }
    auto* dialog = new SignInDialog(this);
    dialog->setObjectName("signInSheet");
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAccessibleName(text("signin_sheet_name"));
    // Its usual size, or less on a screen too small for it (its content
    // then scrolls).
    sizeSheetForItsScreen(*dialog, QSize(600, 450));
    // The sheet is window-modal, so the window's own shortcuts do not reach
    // it: Quit's keys are given to it too, acting as the menu's Quit does.
    giveQuitKeys(dialog);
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
    auto* scroll = new QScrollArea(dialog);
    scroll->setObjectName("signInSheetScroll");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    signInSheet_ = sheetFactory_(std::move(hooks), dialog);
    scroll->setWidget(signInSheet_->widget());
    layout->addWidget(scroll);
    signInDialog_ = dialog;
    // Whatever hides it, a signed-out window offers sign-in again.
    connect(dialog, &SignInDialog::hiddenUnasked, this, [this, alive] {
        mainQueue().async([this, alive] {
            if (!alive.expired() && isVisible()) showLoginSheetIfSignedOut();
        });
    });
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
            // Both when both apply, one after the other: the keyring's word
            // (what was not saved) once the breach warning is answered.
            if (outcome.keptForThisSessionOnly) {
                auto sessionOnly = [this, alive, key = sessionOnlyMessageKey(outcome.storeError)] {
                    if (alive.expired()) return;
                    currentAlert_ = showAlert(this, text("secret_store_session_only_title"), text(key.c_str()));
                };
                if (outcome.passwordCompromised) {
                    currentAlert_ = showAlert(this, text("login_password_compromised_title"),
                                              text("login_password_compromised"), sessionOnly);
                } else {
                    sessionOnly();
                }
            } else if (outcome.passwordCompromised) {
                currentAlert_ = showAlert(this, text("login_password_compromised_title"), qtext(outcome.message));
            }
            return;
        case SignInOutcome::Kind::accountRefused:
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
    if (signInDialog_) signInDialog_->dismiss();
    signInDialog_ = nullptr;
    signInSheet_.reset();
}

void MainWindow::userLoggedIn() {
    closeSignInSheet();
    updateRawUploadingAllowed();
    refreshContent(true);
}

void MainWindow::userLoggedOut() {
    TNLogger::shared().debug(LogSystem::app, "MainWindowController handling user logout.");
    endSheets();
    ++limitsGeneration_;  // an answer for the previous account lands nowhere
    userSubscribesToVault_.reset();
    sourceList_->setAllowsRawUploading(false);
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
    if (nodeFormDialog_) nodeFormDialog_->close();
    if (importChooser_) importChooser_->close();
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
                siteLoadFailed_ = false;
                reloadSourceList();
                // The refresh read the account's limits afresh (the plan may
                // have changed); the RAW answer comes from that reading.
                updateRawUploadingAllowed();
                return;
            }
            TNLogger::shared().error(LogSystem::ui, "The account's refresh failed: {}", error->what());
            siteLoadFailed_ = true;
            if (showWaitSheet) {
                currentAlert_ = showAlert(this, text("refresh_nodes_error"), text("check_internet_connection"));
                refreshFailedAlert_ = currentAlert_;
            }
        });
    });
}

void MainWindow::accountRefreshed() {
    // Only a failure of the window's own refresh left the list behind: the
    // window's own successes reload it themselves, and a reload resets the
    // list under the person's pointer.
    if (!siteLoadFailed_ || !services_.userManager->currentUserObjectID()) return;
    siteLoadFailed_ = false;
    // The failure it reported is over: the alert would now say what is no
    // longer so.
    if (refreshFailedAlert_) refreshFailedAlert_->close();
    reloadSourceList();
}

void MainWindow::reloadSourceList() {
    sourceList_->reloadSiteContent();
    showSourceListState();
}

void MainWindow::showSourceListState() {
    if (shownItem_) return;  // the chosen item's pane stays
    const bool signedIn = services_.userManager->currentUserObjectID().has_value();
    auto* model = sourceList_->sourceModel();
    const bool hasRows = model->rowCount(model->indexForItem(TopLevelItem::manualUpload)) > 0;
    // Galleries still being read are not "none yet".
    const bool known = !model->isLoading();
    emptyView_->setState(EmptyState::of(signedIn && known && !hasRows ? EmptyState::Kind::waitingForFiles
                                                                      : EmptyState::Kind::noSelection));
}

void MainWindow::sourceListDidSelect(const SourceItem& item, TopLevelItem section) {
    requireMainThread("MainWindow::sourceListDidSelect");
    shownItem_.reset();
    contentAcceptsDrops_ = false;
    clearUploadPane();
    emptyView_->setState(EmptyState::of(EmptyState::Kind::noSelection));
    if (section == TopLevelItem::autoUpload && std::holds_alternative<WatchedFolderItem>(item)) {
        const auto& folder = std::get<WatchedFolderItem>(item).folder;
        if (!folder) return;
        shownItem_ = item;
        if (showInUploadPane(item)) return;
        emptyView_->setState(EmptyState::of(folder->error() ? EmptyState::Kind::error : EmptyState::Kind::waitingForFiles));
        return;
    }
    if (section == TopLevelItem::manualUpload && std::holds_alternative<GalleryItem>(item)) {
        std::shared_ptr<UploadAlbumEntity> gallery;
        try {
            gallery = services_.dataManager->mainContext()->existing<UploadAlbumEntity>(std::get<GalleryItem>(item).gallery);
        } catch (const std::exception& error) {
            TNLogger::shared().error(LogSystem::ui, "The chosen gallery could not be read: {}", error.what());
        }
        if (!gallery) return;
        shownItem_ = item;
        contentAcceptsDrops_ = true;
        if (showInUploadPane(item)) return;
        const auto raw = gallery->rawPrivacyLevel();
        const auto privacy = raw >= 0 && raw <= 2 ? static_cast<NodePrivacyLevel>(raw) : NodePrivacyLevel::private_;
        emptyView_->setState(EmptyState::emptyUploadQueue(gallery->name().value_or(std::string()), privacy));
    }
    // A site folder has no pane of its own.
}

void MainWindow::sourceListDidClear(const SourceItem& item, TopLevelItem section) {
    if (!shownItem_) return;
    const bool rightKind = section == TopLevelItem::manualUpload ? std::holds_alternative<GalleryItem>(item)
                                                                 : std::holds_alternative<WatchedFolderItem>(item);
    if (!rightKind) return;
    bool same = false;
    if (const auto* gallery = std::get_if<GalleryItem>(&item)) {
        const auto* shown = std::get_if<GalleryItem>(&*shownItem_);
        same = shown && *shown == *gallery;
    } else {
        const auto* shown = std::get_if<WatchedFolderItem>(&*shownItem_);
        const auto& folder = std::get<WatchedFolderItem>(item).folder;
        same = shown && shown->folder && folder && shown->folder->url() == folder->url();
    }
    if (!same) return;
    shownItem_.reset();
    contentAcceptsDrops_ = false;
    clearUploadPane();
    emptyView_->setState(EmptyState::of(EmptyState::Kind::noSelection));
}

void MainWindow::updateRawUploadingAllowed() {
    requireMainThread("MainWindow::updateRawUploadingAllowed");
    std::optional<std::string> username;
    try {
        if (auto user = UserEntity::current(*services_.dataManager->mainContext())) {
            if (!user->username().empty()) username = user->username();
        }
    } catch (const std::exception& error) {
        TNLogger::shared().error(LogSystem::ui, "The signed-in user could not be read: {}", error.what());
    }
    const auto generation = ++limitsGeneration_;
    if (!username) {
        answeredLimitsGeneration_ = generation;
        userSubscribesToVault_.reset();
        sourceList_->setAllowsRawUploading(false);
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    services_.uploadLimitsManager->uploadLimits(*username, [this, alive, generation](UploadLimitsPtr limits) {
        // On the request queue's response executor.
        mainQueue().async([this, alive, generation, limits] {
            if (alive.expired() || generation != limitsGeneration_) return;
            answeredLimitsGeneration_ = generation;
            sourceList_->setAllowsRawUploading(accountAcceptsRaw(limits));
            // No answer leaves it unknown, and the offer away.
            userSubscribesToVault_ = storageProductSubscription(limits);
            showStorageOfferIfNeeded();
        });
    });
}

void MainWindow::showStorageOfferIfNeeded() {
    requireMainThread("MainWindow::showStorageOfferIfNeeded");
    if (!isVisible()) return;
    StorageOfferInputs inputs;
    inputs.windowShowsSheet = signInDialog_ || waitSheet_ || currentAlert_;
    inputs.alreadyShownThisRun = hasShownStorageOffer_;
    inputs.userSuppressed = services_.groupDefaults && services_.groupDefaults->boolValue(kStorageOfferSuppressedKey);
    inputs.accountStoresRaw = userSubscribesToVault_;
    for (const auto& folder : services_.folderManager->folders()) inputs.foldersContainRaw.push_back(folder->containsRawFiles());
    if (!shouldOfferStorageProduct(inputs)) return;
    hasShownStorageOffer_ = true;
    auto* box = new QMessageBox(QMessageBox::Information, text("vault_upsell_title"), text("vault_upsell_msg"),
                                QMessageBox::NoButton, this);
    box->setObjectName("storageOffer");
    setModalOver(box, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    auto* getStarted = box->addButton(text("get_started"), QMessageBox::AcceptRole);
    box->addButton(text("no_thanks"), QMessageBox::RejectRole);
    box->setDefaultButton(getStarted);
    box->setCheckBox(new QCheckBox(text("vault_upsell_suppress"), box));
    keepKeyboardWithAlert(box);
    std::weak_ptr<bool> alive = alive_;
    connect(box, &QMessageBox::finished, this, [this, alive, box, getStarted] {
        if (alive.expired()) return;
        if (box->clickedButton() == getStarted) openPage(kStorageProductPath);
        if (box->checkBox()->isChecked() && services_.groupDefaults) {
            services_.groupDefaults->set(kStorageOfferSuppressedKey, true);
        }
    });
    currentAlert_ = box;
    box->open();
}

}  // namespace tolvane::shell
