/*
 * Builds the shell's message boxes. makeAlert and makeQuestion set up a QMessageBox that deletes
 * itself once closed, is modal over the given window through setModalOver, shows a bold heading
 * through setAlertHeading and keeps the keyboard through keepKeyboardWithAlert. showAlert and
 * askAlert make one and open it at once with open(), so the caller's completion gets the answer
 * later through the box's finished signal. answerNoneOnEscape and keepAlertUpOnPress change a box
 * that is made but not yet open.
 */
#include "shell/common/alerts.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFont>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "core/string_helpers.h"
#include "shell/common/alert_focus.h"

namespace tolvane::shell {
namespace {

// Looks the key up through localized and turns the result into a QString.
QString text(const char* key) { return QString::fromStdString(localized(key)); }

}  // namespace

void setAlertHeading(QMessageBox* box, const QString& heading, const QString& title) {
    box->setText(heading);
    // Qt adds the application's name to a title that lacks it; an empty
    // title is the name alone.
    box->setWindowTitle(title);
    // The heading is made bold on the box's main label, found by Qt's object name for it; when no
    // such label is found the heading stays in the plain font.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
    }
}

void setModalOver(QMessageBox* box, QWidget* window) {
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    // Back to a dialog's frame, the modality kept.
    if (box->windowType() != Qt::Dialog) box->setWindowFlags((box->windowFlags() & ~Qt::WindowType_Mask) | Qt::Dialog);
}

void keepAlertUpOnPress(QMessageBox* box, QAbstractButton* button) {
    // The box closes through its button box's answer to the button's click.
    for (auto* buttons : box->findChildren<QDialogButtonBox*>()) {
        // Every button box under the box is covered, and each connection from this button's
        // clicked to it is dropped, so the click still runs the button's own work but no longer
        // closes the box.
        QObject::disconnect(button, &QAbstractButton::clicked, buttons, nullptr);
    }
}

QMessageBox* makeAlert(QWidget* window, const QString& message, const QString& informative,
                       std::function<void()> dismissed, const QString& button) {
    auto* box = new QMessageBox(window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    setModalOver(box, window);
    box->setIcon(QMessageBox::Warning);
    setAlertHeading(box, message);
    box->setAccessibleName(message);
    if (!informative.isEmpty()) box->setInformativeText(informative);
    // Without a given text the localized "Okay" is used; the one button is both default and
    // Escape's, so Return and Escape both dismiss the alert.
    auto* ok = box->addButton(button.isEmpty() ? text("Okay") : button, QMessageBox::AcceptRole);
    ok->setAccessibleName(ok->text());
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    keepKeyboardWithAlert(box);
    // The completion runs on every finish, whichever way the box was closed, and only when one was
    // given.
    QObject::connect(box, &QMessageBox::finished, box, [dismissed = std::move(dismissed)](int) {
        if (dismissed) dismissed();
    });
    return box;
}

QMessageBox* showAlert(QWidget* window, const QString& message, const QString& informative,
                       std::function<void()> dismissed, const QString& button) {
    auto* box = makeAlert(window, message, informative, std::move(dismissed), button);
    box->open();
    return box;
}

void answerNoneOnEscape(QMessageBox* box) {
    // Qt takes some button for Escape whenever it can (the one set, else a
    // lone or rejecting one) and will not be told "none": so a button of
    // no text, never shown, is Escape's.
    auto* none = box->addButton(QString(), QMessageBox::RejectRole);
    none->setObjectName("escapeAnswersNone");
    none->hide();
    box->setEscapeButton(none);
}

QMessageBox* makeQuestion(QWidget* window, const QString& message, const QString& informative, const QString& first,
                          const QString& second, std::function<void(bool)> answered) {
    auto* box = new QMessageBox(window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    setModalOver(box, window);
    box->setIcon(QMessageBox::Information);
    setAlertHeading(box, message);
    box->setAccessibleName(message);
    box->setInformativeText(informative);
    auto* firstButton = box->addButton(first, QMessageBox::AcceptRole);
    auto* secondButton = box->addButton(second, QMessageBox::RejectRole);
    firstButton->setAccessibleName(first);
    secondButton->setAccessibleName(second);
    box->setDefaultButton(firstButton);
    box->setEscapeButton(secondButton);
    keepKeyboardWithAlert(box);
    // True only when the first button was the one clicked: the second, Escape or the box's window
    // closing all give false.
    QObject::connect(box, &QMessageBox::finished, box, [box, firstButton, answered = std::move(answered)](int) {
        if (answered) answered(box->clickedButton() == firstButton);
    });
    return box;
}

QMessageBox* askAlert(QWidget* window, const QString& message, const QString& informative, const QString& first,
                      const QString& second, std::function<void(bool)> answered) {
    auto* box = makeQuestion(window, message, informative, first, second, std::move(answered));
    box->open();
    return box;
}

}  // namespace tolvane::shell
