#include "shell/tray/status_tray_item.h"

#include <QAction>
#include <QGuiApplication>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

#include "core/string_helpers.h"
#include "platform/main_queue.h"
#include "shell/common/frame_pacer.h"

namespace tolvane {

namespace {

QString text(const char* key) { return QString::fromStdString(localized(key)); }

// Drawn rather than loaded, so no install can lose it.
QIcon trayImage() {
    QPixmap pixmap(44, 44);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x5c, 0xa0, 0x2c), 5));
    painter.drawEllipse(QRectF(5, 5, 34, 34));
    painter.drawLine(QPointF(22, 30), QPointF(22, 14));
    painter.drawLine(QPointF(15, 20), QPointF(22, 13));
    painter.drawLine(QPointF(29, 20), QPointF(22, 13));
    return QIcon(pixmap);
}

// Each of these changes what the status line says.
constexpr const char* uploadNotifications[] = {
    "uploadsQueued",           "uploadStarted",
    "uploadCompleted",         "uploadsCleared",
    "mediaProviderScanStarted", "mediaProviderScanFinished",
    "mediaProviderCountUpdated", "autoUploadStarted",
    "autoUploadCompleted",     "uploadingPaused",
    "uploadingResumed",        "autoUploadFolderChangeNoticed",
};

}  // namespace

StatusTrayItem::StatusTrayItem(StatusItemSetting& setting, StatusTrayActions actions, QObject* parent)
    : QObject(parent), setting_(setting), actions_(std::move(actions)) {
    linePacer_ = std::make_unique<shell::FramePacer>([this] {
        refreshLine();
        if (menuOpen_) refreshEntries();
    });
    buildMenu();
    std::weak_ptr<bool> alive = alive_;
    setting_.observe([this, alive](bool shown) {
        if (alive.lock()) updateVisibility(shown);
    });
    updateVisibility(setting_.isEnabled());
}

StatusTrayItem::~StatusTrayItem() {
    alive_.reset();
    observers_.clear();
    linePacer_.reset();
    delete icon_.data();
    delete menu_;
}

void StatusTrayItem::buildMenu() {
    menu_ = new QMenu;
    menu_->setAccessibleName(QStringLiteral("Tolvane"));
    // The line is an entry the arrow keys reach (a disabled one is skipped,
    // so a screen reader's user never hears it); choosing it does nothing
    // but close the menu.
    statusLine_ = menu_->addAction(QString{});
    statusLine_->setObjectName(QStringLiteral("statusLine"));
    menu_->addSeparator();
    if (actions_.openWindow) {
        connect(menu_->addAction(text("status_item_open")), &QAction::triggered, this, [this] { actions_.openWindow(); });
    }
    if (actions_.isPaused && actions_.setPaused) {
        pauseResume_ = menu_->addAction(QString{});
        connect(pauseResume_, &QAction::triggered, this, [this] { actions_.setPaused(!actions_.isPaused()); });
    }
    if (actions_.openPreferences) {
        preferences_ = menu_->addAction(text("status_item_preferences"));
        connect(preferences_, &QAction::triggered, this, [this] { actions_.openPreferences(); });
    }
    marker_ = menu_->addSeparator();
    connect(menu_->addAction(text("status_item_quit")), &QAction::triggered, this, [this] {
        if (actions_.quit) actions_.quit();
    });
    connect(menu_, &QMenu::aboutToShow, this, &StatusTrayItem::menuWillOpen);
    connect(menu_, &QMenu::aboutToHide, this, &StatusTrayItem::menuDidClose);
    refreshStatusLine();
}

void StatusTrayItem::observeUploads(NotificationCenter& center) {
    std::weak_ptr<bool> alive = alive_;
    for (const char* name : uploadNotifications) {
        // Posted on any thread ("autoUploadCompleted" may come from a
        // worker), handed to the main queue, where the menu is touched; the
        // notifications that arrive before that hop runs share it. One
        // posted on the main thread (a manual drain's start and end of
        // every file) only asks for the next frame, at once: a turn of the
        // event loop per file bought nothing.
        observers_.emplace_back(center, center.addObserver(name, nullptr, nullptr, [this, alive,
                                                                                   queued = refreshQueued_](const auto&) {
                                    if (isMainThread()) {
                                        uploadsChanged();
                                        return;
                                    }
                                    if (queued->exchange(true)) return;
                                    mainQueue().async([this, alive, queued] {
                                        queued->store(false);
                                        if (alive.lock()) uploadsChanged();
                                    });
                                }));
    }
}

void StatusTrayItem::uploadsChanged() {
    // A drain posts a start and an end per file, each in a turn of its
    // own, many turns a frame: the line is read once a frame, as it is
    // then, so the last notification's state is shown within a frame.
    linePacer_->request();
}

void StatusTrayItem::refreshStatusLine() {
    refreshLine();
    refreshEntries();
}

void StatusTrayItem::refreshLine() {
    statusLine_->setText(actions_.statusText ? QString::fromStdString(actions_.statusText()) : QString{});
    // A tray host is told of every new tooltip (a message to another
    // process): only when the line says something else.
    if (icon_ && icon_->toolTip() != statusLine_->text()) icon_->setToolTip(statusLine_->text());
}

void StatusTrayItem::refreshEntries() {
    if (pauseResume_) {
        pauseResume_->setText(text(actions_.isPaused() ? "status_item_resume" : "status_item_pause"));
        pauseResume_->setEnabled(!actions_.pauseEnabled || actions_.pauseEnabled());
    }
    if (preferences_) preferences_->setEnabled(!actions_.preferencesEnabled || actions_.preferencesEnabled());
}

void StatusTrayItem::updateVisibility(bool shown) {
    if (!shown) {
        delete icon_.data();
        return;
    }
    if (icon_) return;
    icon_ = new QSystemTrayIcon(trayImage(), this);
    icon_->setContextMenu(menu_);
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger && actions_.openWindow) actions_.openWindow();
    });
    refreshStatusLine();
    icon_->show();
}

QAction* StatusTrayItem::actionWithTag(int tag) const {
    for (QAction* action : menu_->actions()) {
        if (action->data().toInt() == tag) return action;
    }
    return nullptr;
}

void StatusTrayItem::insertBefore(QAction* before, QAction* action) {
    // Before an entry that is in the menu; otherwise before the last, so
    // quit stays last whatever the menu holds.
    const auto entries = menu_->actions();
    if (!before || !entries.contains(before)) before = entries.isEmpty() ? nullptr : entries.last();
    menu_->insertAction(before, action);
}

void StatusTrayItem::menuWillOpen() {
    // What the user is about to read is read now; a frame waiting for it
    // is answered by this read.
    menuOpen_ = true;
    if (linePacer_->isPending()) {
        linePacer_->runPending();
    } else {
        refreshStatusLine();
    }
    if (actions_.showStorageOffer && actions_.showStorageOffer() && !actionWithTag(StatusTrayTag::storageEntry)) {
        auto* separator = new QAction(menu_);
        separator->setSeparator(true);
        separator->setData(StatusTrayTag::storageSeparator);
        // The plain title with its suffix: a menu entry of the tray shows no
        // mixed fonts on every desktop.
        auto* entry = new QAction(text("show_vault_info") + u' ' + QLocale().toUpper(text("new")), menu_);
        entry->setData(StatusTrayTag::storageEntry);
        connect(entry, &QAction::triggered, this, [this] {
            if (actions_.openStorageOffer) actions_.openStorageOffer();
        });
        insertBefore(marker_, separator);
        insertBefore(marker_, entry);
    }
    const Qt::KeyboardModifiers held =
        actions_.keyboardModifiers ? actions_.keyboardModifiers() : QGuiApplication::queryKeyboardModifiers();
    if (held.testFlag(Qt::AltModifier) && !actionWithTag(StatusTrayTag::debugLogs)) {
        auto* copy = new QAction(QStringLiteral("Copy Debug Logs to Clipboard"), menu_);
        copy->setData(StatusTrayTag::debugLogs);
        connect(copy, &QAction::triggered, this, [this] {
            if (actions_.copyDebugLogs) actions_.copyDebugLogs();
        });
        insertBefore(nullptr, copy);
    }
}

void StatusTrayItem::menuDidClose() {
    menuOpen_ = false;
    // The entries go with a delay of one turn of the event loop: the menu
    // closes before it delivers the chosen entry's trigger.
    QMetaObject::invokeMethod(
        this,
        [this] {
            for (const int tag : {StatusTrayTag::debugLogs, StatusTrayTag::storageEntry, StatusTrayTag::storageSeparator}) {
                if (QAction* action = actionWithTag(tag)) {
                    menu_->removeAction(action);
                    action->deleteLater();
                }
            }
        },
        Qt::QueuedConnection);
}

}  // namespace tolvane
