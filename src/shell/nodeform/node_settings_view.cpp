/*
 * Shows a new gallery's or folder's settings over a NodeSettingsForm that holds all the state.
 * Each user edit is written into the form. The form's onChange calls refresh, which writes the
 * state back into the widgets with their signals blocked, so a refresh never feeds edits back into
 * the form. Create, Return and Enter all go through pressCreate, which emits createRequested only
 * when the form yields values. Cancel and Escape emit cancelRequested. The view owns the form and
 * unhooks its callback when it is destroyed.
 */
#include "shell/nodeform/node_settings_view.h"

#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "core/string_helpers.h"

namespace tolvane {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }
QString localizedText(const char* key) { return QString::fromStdString(localized(key)); }

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// The label of a form row, read out by screen readers as the field's name.
QLabel* rowLabel(const QString& title, QWidget* field, QWidget* parent) {
    auto* label = new QLabel(title, parent);
    label->setBuddy(field);
    // A trailing colon is dropped from the spoken name: "Visibility:" is read as "Visibility".
    field->setAccessibleName(title.endsWith(':') ? title.chopped(1) : title);
    return label;
}

}  // namespace

NodeSettingsView::NodeSettingsView(std::unique_ptr<NodeSettingsForm> form, QWidget* parent)
    : QWidget(parent), form_(std::move(form)) {
    setFixedWidth(kFormWidth);
    // The word from displayWord is prefixed with an unlocalised "New ".
    setAccessibleName(text("New " + NodeSettingsForm::displayWord(form_->nodeType())));
    auto* layout = new QVBoxLayout(this);
    auto* fields = new QFormLayout;
    layout->addLayout(fields);

    name_ = new QLineEdit(this);
    fields->addRow(rowLabel(text(form_->nameTitle()), name_, this), name_);
    // textEdited fires only for user typing, not for text set in code.
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& value) { form_->setName(value.toStdString()); });

    if (form_->showsPresetPicker()) {
        preset_ = new QComboBox(this);
        for (const auto& preset : form_->presets()) preset_->addItem(text(NodeSettingsForm::label(preset)));
        fields->addRow(rowLabel(localizedText("Gallery Preset:"), preset_, this), preset_);
        connect(preset_, &QComboBox::activated, this, [this](int index) {
            // An activation with index -1 clears the preset choice instead of indexing past the
            // list.
            form_->selectPreset(index < 0 ? std::nullopt : std::optional<std::size_t>(static_cast<std::size_t>(index)));
        });
    }
    fields->addRow(divider(this));

    visibility_ = new QComboBox(this);
    for (const auto level : NodeSettingsForm::kVisibilityChoices) visibility_->addItem(text(NodeSettingsForm::label(level)));
    fields->addRow(rowLabel(localizedText("Visibility:"), visibility_, this), visibility_);
    connect(visibility_, &QComboBox::activated, this,
            [this](int index) { form_->setVisibility(NodeSettingsForm::kVisibilityChoices[index]); });

    notice_ = new QLabel(this);
    notice_->setWordWrap(true);
    notice_->setForegroundRole(QPalette::PlaceholderText);
    fields->addRow(notice_);

    access_ = new QComboBox(this);
    for (const auto access : NodeSettingsForm::kAccessChoices) access_->addItem(text(NodeSettingsForm::label(access)));
    fields->addRow(rowLabel(localizedText("Access:"), access_, this), access_);
    connect(access_, &QComboBox::activated, this,
            [this](int index) { form_->setAccess(NodeSettingsForm::kAccessChoices[index]); });

    passwordDivider_ = divider(this);
    fields->addRow(passwordDivider_);
    password_ = new QLineEdit(this);
    password_->setEchoMode(QLineEdit::Password);
    passwordLabel_ = rowLabel(localizedText("Password:"), password_, this);
    fields->addRow(passwordLabel_, password_);
    connect(password_, &QLineEdit::textEdited, this,
            [this](const QString& value) { form_->setPassword(value.toStdString()); });
    passwordHint_ = new QLineEdit(this);
    passwordHintLabel_ = rowLabel(localizedText("Password Hint:"), passwordHint_, this);
    fields->addRow(passwordHintLabel_, passwordHint_);
    connect(passwordHint_, &QLineEdit::textEdited, this,
            [this](const QString& value) { form_->setPasswordHint(value.toStdString()); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cancel_ = new QPushButton(localizedText("Cancel"), this);
    create_ = new QPushButton(localizedText("Create"), this);
    create_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(create_);
    layout->addLayout(buttons);
    connect(cancel_, &QPushButton::clicked, this, &NodeSettingsView::cancelRequested);
    connect(create_, &QPushButton::clicked, this, &NodeSettingsView::pressCreate);

    // Return and Escape act on the whole form, whichever field has the focus.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        // Return and the keypad's Enter both map to Create; the key bypasses the button's enabled
        // state, so form_->create() alone decides.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, &NodeSettingsView::pressCreate);
    }
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &NodeSettingsView::cancelRequested);

    // The callback is set before appear() so any change appear() makes is shown; the explicit
    // refresh then covers the case where appear() changes nothing.
    form_->onChange = [this] { refresh(); };
    form_->appear();
    refresh();
}

// onChange captures `this`, and `form_` outlives this body as a member, so the callback is cleared
// before the form is torn down.
NodeSettingsView::~NodeSettingsView() { form_->onChange = nullptr; }

void NodeSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The name field takes focus on every show, so typing starts in it.
    name_->setFocus(Qt::OtherFocusReason);
}

void NodeSettingsView::refresh() {
    if (preset_) {
        const QSignalBlocker blocker(preset_);
        preset_->setEnabled(form_->presetPickerEnabled());
        const auto selected = form_->selectedPreset();
        // With no selected preset, index -1 leaves the picker blank.
        preset_->setCurrentIndex(selected ? static_cast<int>(*selected) : -1);
    }
    {
        const QSignalBlocker blocker(visibility_);
        // The index of the matching choice is selected; if no choice matches, the previous index
        // stays.
        for (int i = 0; i < visibility_->count(); ++i)
            if (NodeSettingsForm::kVisibilityChoices[i] == form_->visibility()) visibility_->setCurrentIndex(i);
        visibility_->setEnabled(form_->visibilityEnabled());
    }
    const auto notice = form_->privateParentNotice();
    notice_->setText(notice ? text(*notice) : QString());
    notice_->setVisible(notice.has_value());
    {
        const QSignalBlocker blocker(access_);
        // Only two positions are used: password selects the second entry, and any other security
        // type selects the first.
        access_->setCurrentIndex(form_->access() == NodeSecurityType::password ? 1 : 0);
        access_->setEnabled(form_->accessEnabled());
    }
    const bool showsPassword = form_->showsPasswordFields();
    // The divider, both labels and both fields are shown or hidden together.
    for (QWidget* widget : std::initializer_list<QWidget*>{passwordDivider_, passwordLabel_, password_,
                                                           passwordHintLabel_, passwordHint_})
        widget->setVisible(showsPassword);
    create_->setEnabled(form_->createEnabled());
}

void NodeSettingsView::pressCreate() {
    // When create() yields no values nothing is emitted, and the sheet stays open for the user to
    // correct it.
    if (auto values = form_->create()) emit createRequested(*values);
}

}  // namespace tolvane
