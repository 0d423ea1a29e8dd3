/*
 * Builds the whole sign-in sheet around a LoginSheetModel that the view owns: a header row above a
 * stack of pages for the e-mail, password, one-time-code, password-reset and loading screens, plus
 * an alert presenter. The widgets forward edits, submits and navigation to the model. The model's
 * change callback calls render, which pushes the model's texts, enabled states, header and alert
 * back into the widgets and picks the page for the current screen.
 */
#include "shell/signin/login_view.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QKeyEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "shell/signin/close_button.h"
#include "shell/signin/login_alert_presenter.h"
#include "shell/signin/login_entry_screen.h"
#include "shell/signin/login_footer_view.h"
#include "shell/signin/login_header_view.h"
#include "shell/signin/login_loading_view.h"
#include "shell/signin/password_reset_view.h"
#include "shell/signin/signin_palette.h"

namespace tolvane::shell {
namespace {

// A vertically scrolling page holding `content` centred, at most 400 wide.
QWidget* scrollingPage(std::initializer_list<QWidget*> content) {
    auto* inner = new QWidget;
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    for (QWidget* widget : content) {
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        // A stretch of 100 against 1 on each side gives the widget nearly all the spare width up
        // to its maximum; after that the two equal stretches split the rest and centre it.
        row->addWidget(widget, 100);
        row->addStretch(1);
        column->addLayout(row);
    }
    auto* scroll = new QScrollArea;
    // setWidget reparents inner, and its content with it, to the scroll area; it is resizable, so
    // inner follows the viewport's width.
    scroll->setWidget(inner);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area itself takes no focus, so Tab goes straight into its content.
    scroll->setFocusPolicy(Qt::NoFocus);
    // Neither the viewport nor the inner widget paints, so the sheet's own Window colour shows
    // through.
    scroll->viewport()->setAutoFillBackground(false);
    inner->setAutoFillBackground(false);
    return scroll;
}

// The sheet is drawn on the module's dark "background" in either appearance.
QPalette sheetPalette(const QPalette& base) {
    QPalette palette = base;
    // The background comes from the module's palette for the current appearance, while the text
    // colours are the same in both appearances.
    const QColor background = signinColor(SigninColor::background, isDarkAppearance(base));
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, QColor(0xf4, 0xf7, 0xf6));
    palette.setColor(QPalette::PlaceholderText, QColor(0xa9, 0xb8, 0xb3));
    return palette;
}

}  // namespace

LoginView::LoginView(bool showCloseButton, bool showSignupButton, QWidget* parent)
    : QWidget(parent), model_(std::make_unique<LoginSheetModel>(showCloseButton, showSignupButton)) {
    setAccessibleName(QStringLiteral("Login"));
    setPalette(sheetPalette(palette()));
    setAutoFillBackground(true);

    // The host's callbacks are read when the action happens, so they may be
    // set at any time after construction.
    model_->onLoginCompleted = [this](const LoginAuthenticationInfo& info, const OAuthCredential& credential,
                                      const std::vector<TQLoginWarning>& warnings) {
        if (onLoginCompleted) onLoginCompleted(info, credential, warnings);
    };
    model_->onForgotPassword = [this] {
        if (onForgotPassword) onForgotPassword();
    };
    model_->onStartTrial = [this] {
        if (onStartTrial) onStartTrial();
    };
    model_->onCancel = [this] {
        if (onCancel) onCancel();
    };
    model_->onOTPContactUs = [this] {
        if (onOTPContactUs) onOTPContactUs();
    };

    // The widgets' lambdas capture this reference rather than a copy; the model keeps one address
    // for as long as model_ holds it.
    LoginSheetModel& model = *model_;
    header_ = new LoginHeaderView([&model] { model.back(); }, [&model] { model.close(); }, this);
    header_->setPalette(palette());

    // One submit action is shared by all three entry screens, each of which sends both Return and
    // its button to it.
    const auto submit = [&model] { model.submit(); };
    emailScreen_ = new LoginEntryScreen(
        LoginScreen::enterEmail, {[&model](std::string text) { model.setEmail(std::move(text)); }, submit, {}});
    footer_ = new LoginFooterView(
        showSignupButton, [&model] { model.forgotPassword(); }, [&model] { model.startTrial(); });
    passwordScreen_ = new LoginEntryScreen(
        LoginScreen::enterPassword, {[&model](std::string text) { model.setPassword(std::move(text)); }, submit, {}});
    otpScreen_ = new LoginEntryScreen(LoginScreen::enterOTP, {[&model](std::string text) { model.setOTP(std::move(text)); },
                                                              submit, [&model] { model.contactUs(); }});
    // These two are created without a parent; the stack adopts them below.
    loading_ = new LoginLoadingView;
    passwordReset_ = new PasswordResetView;

    screens_ = new QStackedWidget(this);
    emailPage_ = scrollingPage({emailScreen_, footer_});
    screens_->addWidget(emailPage_);
    // The order of the stack fixes the indexes that render uses: 1 is the password page and 2 is
    // the code page.
    screens_->addWidget(scrollingPage({passwordScreen_}));
    screens_->addWidget(scrollingPage({otpScreen_}));
    screens_->addWidget(passwordReset_);
    screens_->addWidget(loading_);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header_);
    column->addWidget(screens_, 1);

    // Tab order: back, field, submit, links, close.
    setTabOrder(header_->backButton(), emailScreen_->field());
    // Each entry screen already orders its field before its submit button, so these calls only
    // join the views to one another.
    setTabOrder(emailScreen_->submitButton(), footer_->forgotPasswordButton());
    setTabOrder(footer_->forgotPasswordButton(), footer_->startTrialButton());
    setTabOrder(footer_->startTrialButton(), header_->closeButton());

    // The presenter is parented to the view, so it and its box go with the view; dismissing the
    // box clears the model's alert.
    alert_ = new LoginAlertPresenter(this, [&model] { model.dismissAlert(); });
    model_->setOnChange([this] { render(); });
    // Renders once, so the first screen shows before any change in the model.
    render();
}

LoginView::~LoginView() {
    // The model goes with this view: nothing may call back into the widgets.
    model_->setOnChange({});
}

void LoginView::showAccountProblem(const std::string& message) { model_->showAccountProblem(message); }

void LoginView::render() {
    const LoginSheetModel& model = *model_;
    const LoginScreen screen = model.viewState().screen;
    const auto header = model.header();
    header_->setVisible(header.has_value());
    if (header) header_->apply(*header);

    // Every field gets its text on each render, but only the current screen's button can be
    // enabled.
    emailScreen_->apply(model.loginInfo().email, screen == LoginScreen::enterEmail && model.canSubmit());
    passwordScreen_->apply(model.loginInfo().password, screen == LoginScreen::enterPassword && model.canSubmit());
    otpScreen_->apply(model.loginInfo().otp, screen == LoginScreen::enterOTP && model.canSubmit());
    loading_->setMessage(model.viewState().message);
    passwordReset_->present(model.passwordReset());

    const auto pageFor = [&](LoginScreen shown) -> QWidget* {
        switch (shown) {
            case LoginScreen::enterEmail:
                return emailPage_;
            case LoginScreen::enterPassword:
                return screens_->widget(1);
            case LoginScreen::enterOTP:
                return screens_->widget(2);
            case LoginScreen::passwordEmailSent:
                return passwordReset_;
            case LoginScreen::loading:
                // The loading case leaves the switch and shares the fallback return.
                break;
        }
        return loading_;
    };
    screens_->setCurrentWidget(pageFor(screen));
    // Focus moves only when the screen changes, so a render caused by typing or submitting never
    // pulls the focus back into the field.
    if (screen != shownScreen_) {
        shownScreen_ = screen;
        // Each entry screen puts the focus into its field whenever it shows.
        if (screen == LoginScreen::enterEmail) emailScreen_->takeFocus();
        if (screen == LoginScreen::enterPassword) passwordScreen_->takeFocus();
        if (screen == LoginScreen::enterOTP) otpScreen_->takeFocus();
    }
    // The alert is applied last, after the page beneath it has switched.
    alert_->apply(model.alert());
}

void LoginView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape:
            model_->close();  // does nothing unless the close button shows
            event->accept();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // The field already submitted what its button would; a dialog
            // around the sheet must not act on the key as well.
            event->accept();
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

}  // namespace tolvane::shell
