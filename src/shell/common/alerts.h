#pragma once
// Window-modal alerts (a sheet on the window, opened with open(), never a
// blocking exec()), with the button's answer handed to a completion.

#include <functional>

#include <QString>

class QAbstractButton;
class QWidget;
class QMessageBox;

namespace tolvane::shell {

// An alert says its point in its body: `heading`, in bold, over the
// sentences of its informative text; a window manager cuts a long window
// title to its frame, so a title never carries the point. The window's
// title is `title` when given (a few words, with which a window manager
// tells one window from another), else the application's name alone.
void setAlertHeading(QMessageBox* box, const QString& heading, const QString& title = {});

// Window-modal over `window` (application-modal without one), yet framed
// as a dialog, with its title: Qt turns a window-modal message box into a
// "sheet", which on Wayland gets no frame and no title at all. The alert
// stays tied to `window` (the window system's transient parent), so the
// compositor places it with that window. Call before it opens.
void setModalOver(QMessageBox* box, QWidget* window);

// `button` does its own work and leaves the alert up: a message box closes
// on any of its buttons unless the button is taken off its closing.
void keepAlertUpOnPress(QMessageBox* box, QAbstractButton* button);

// One button ("Okay" unless given); `dismissed` runs once when it closes.
QMessageBox* showAlert(QWidget* window, const QString& message, const QString& informative,
                       std::function<void()> dismissed = {}, const QString& button = {});
// The same, made but not yet opened (the caller opens it when its time comes).
QMessageBox* makeAlert(QWidget* window, const QString& message, const QString& informative,
                       std::function<void()> dismissed = {}, const QString& button = {});
QMessageBox* makeQuestion(QWidget* window, const QString& message, const QString& informative, const QString& first,
                          const QString& second, std::function<void(bool first)> answered);
// Escape (and closing the alert's window) takes none of the alert's
// buttons, only closes it: for an alert whose every button costs something
// (a keyring prompt, the end of the application). Its clickedButton() is
// then none of them. Call before it opens.
void answerNoneOnEscape(QMessageBox* box);
// Two buttons; `answered` gets true for the first.
QMessageBox* askAlert(QWidget* window, const QString& message, const QString& informative, const QString& first,
                      const QString& second, std::function<void(bool first)> answered);

}  // namespace tolvane::shell
