#pragma once
// The form in which a new gallery, folder or page is named and configured:
// widgets that show a NodeSettingsForm and forward every edit to it. The
// form never closes itself; the host listens to createRequested and
// cancelRequested. Return presses Create (while it is enabled), Escape
// presses Cancel.

#include <memory>

#include <QMetaType>
#include <QWidget>

#include "presentation/node_form/node_settings_form.h"

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tolvane {

class NodeSettingsView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kFormWidth = 440;

    // Shows the form's state as it appears (NodeSettingsForm::appear runs
    // here) with the keyboard focus in the name field.
    explicit NodeSettingsView(std::unique_ptr<NodeSettingsForm> form, QWidget* parent = nullptr);
    ~NodeSettingsView() override;

    const NodeSettingsForm& form() const { return *form_; }

    QLineEdit* nameField() const { return name_; }
    QComboBox* presetPicker() const { return preset_; }  // null outside the gallery form
    QComboBox* visibilityPicker() const { return visibility_; }
    QComboBox* accessPicker() const { return access_; }
    QLabel* notice() const { return notice_; }
    QLineEdit* passwordField() const { return password_; }
    QLineEdit* passwordHintField() const { return passwordHint_; }
    QPushButton* createButton() const { return create_; }
    QPushButton* cancelButton() const { return cancel_; }

signals:
    void createRequested(const tolvane::NodeCreationValues& values);
    void cancelRequested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void pressCreate();

    std::unique_ptr<NodeSettingsForm> form_;
    QLineEdit* name_ = nullptr;
    QComboBox* preset_ = nullptr;
    QComboBox* visibility_ = nullptr;
    QComboBox* access_ = nullptr;
    QLabel* notice_ = nullptr;
    QFrame* passwordDivider_ = nullptr;
    QLabel* passwordLabel_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLabel* passwordHintLabel_ = nullptr;
    QLineEdit* passwordHint_ = nullptr;
    QPushButton* create_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

}  // namespace tolvane

Q_DECLARE_METATYPE(tolvane::NodeCreationValues)
