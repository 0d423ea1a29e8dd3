/*
 * Replaces the application's accessible object through an accessibility factory that is installed
 * once. The factory answers only for the application instance, with an object whose children are
 * worked out afresh on every call from the top-level windows: ordinary ones first, then visible
 * popups. Its focus child prefers an active popup over the active window. Any other object gets
 * nullptr from this factory and is left to the other factories.
 */
#include "shell/common/popup_accessibility.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

namespace tolvane::shell {

namespace {

// The objects the application's accessible object lists: the ordinary
// windows as Qt lists them, then the popups that are open.
QList<QObject*> listedWindowObjects() {
    QList<QObject*> ordinary;
    QList<QObject*> popups;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        // Desktop windows are never listed; a hidden popup is dropped, while a hidden ordinary
        // window stays in the list.
        if (window->type() == Qt::Desktop) continue;
        const bool popup = window->type() == Qt::Popup;
        if (popup && !window->isVisible()) continue;
        QAccessibleInterface* root = window->accessibleRoot();
        // A window without an accessible root object is left out, so the count, indexOfChild and
        // child all work on the same list.
        if (!root || !root->object()) continue;
        (popup ? popups : ordinary).append(root->object());
    }
    // With two windows and one open menu, the windows take indices 0 and 1 and the menu takes 2.
    return ordinary + popups;
}

class ApplicationWithPopupsAccessible final : public QAccessibleObject {
public:
    explicit ApplicationWithPopupsAccessible(QObject* application) : QAccessibleObject(application) {}

    QWindow* window() const override { return nullptr; }
    // Rebuilt on each call, so the answers stay in step only while no window opens or closes
    // between calls.
    int childCount() const override { return static_cast<int>(listedWindowObjects().size()); }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child || !child->object()) return -1;
        return static_cast<int>(listedWindowObjects().indexOf(child->object()));
    }
    // No parent and no window: this object is the root of the application's tree.
    QAccessibleInterface* parent() const override { return nullptr; }
    QAccessibleInterface* child(int index) const override {
        const auto objects = listedWindowObjects();
        if (index < 0 || index >= objects.size()) return nullptr;
        return QAccessible::queryAccessibleInterface(objects.at(index));
    }
    QAccessibleInterface* focusChild() const override {
        // An open popup holds the keyboard; else the active window does.
        QWidget* focused = QApplication::activePopupWidget();
        if (!focused) focused = QApplication::activeWindow();
        return focused ? QAccessible::queryAccessibleInterface(focused) : nullptr;
    }
    QString text(QAccessible::Text t) const override {
        switch (t) {
            case QAccessible::Name: return QGuiApplication::applicationName();
            // The description is the path of the running executable.
            case QAccessible::Description: return QGuiApplication::applicationFilePath();
            default: return {};
        }
    }
    QAccessible::Role role() const override { return QAccessible::Application; }
    QAccessible::State state() const override { return {}; }
};

QAccessibleInterface* applicationWithPopups(const QString&, QObject* object) {
    if (!object || object != QCoreApplication::instance()) return nullptr;
    return new ApplicationWithPopupsAccessible(object);
}

}  // namespace

void listPopupsInApplicationAccessible() {
    // A second call does nothing, so the factory is installed once.
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(&applicationWithPopups);
}

}  // namespace tolvane::shell
