// The sign-in sheet's states against the stand-in, without widgets: what
// each answer of the service leads to, and what the next attempt sends.
#include "signin/login_sheet_model.h"

#include <gtest/gtest.h>

#include "signin/password_check_poller.h"
#include "signin/password_reset_model.h"
#include "signin_standin_test.h"

namespace tolvane::test {
namespace {

using standin::Fault;

// The alert message expected when the service is unreachable or answers with an account problem
// the sheet does not handle specifically.
const std::string kGeneric = "We\u2019re sorry, there was an error. Please try again.";

// Each test starts with three accounts: one with a password, one that also needs a one-time code,
// and one with an empty password and no login options. Every completion the sheet reports is
// recorded.
class LoginSheetModelTest : public SigninSheetStandinTest {
protected:
    void SetUp() override {
        SigninSheetStandinTest::SetUp();
        area->addAccount({.email = "pw@example.com", .password = "secret"});
        area->addAccount({.email = "otp@example.com", .password = "secret", .oneTimeCode = "123456"});
        // The empty password and the empty login options send this account down the set-password
        // path when its email is entered.
        area->addAccount({.email = "google@example.com", .password = "", .loginOptions = {}});
        sheet.onLoginCompleted = [this](const LoginAuthenticationInfo& info, const OAuthCredential& credential,
                                        const std::vector<TQLoginWarning>& warnings) {
            completed.push_back({info, credential, warnings});
        };
    }

    // Submits and runs the main queue until the sheet left its loading screen
    // (or the host was called).
    void submitAndWait() {
        const std::size_t before = completed.size();
        sheet.submit();
        // runUntil fails the assertion if the condition never comes true. A completion also ends
        // the wait, because a successful sign-in stays on the loading screen; an ASSERT failure
        // here returns only from this helper.
        ASSERT_TRUE(mainQueue().runUntil(
            [&] { return sheet.viewState().screen != LoginScreen::loading || completed.size() > before; }));
    }
    void enterEmail(const std::string& email) {
        sheet.setEmail(email);
        submitAndWait();
    }
    // The one-time codes the service received, one entry per password step.
    std::vector<std::string> codesSent() {
        // One entry per request to the password step, in request order: the six characters after
        // "OTPCode=" (8 characters long), or "" when the body has none.
        std::vector<std::string> codes;
        for (const auto& request : standin.server().requests(kPasswordStepPath)) {
            const auto at = request.body.find("OTPCode=");
            codes.push_back(at == std::string::npos ? "" : request.body.substr(at + 8, 6));
        }
        return codes;
    }

    struct Completion {
        LoginAuthenticationInfo info;
        OAuthCredential credential;
        std::vector<TQLoginWarning> warnings;
    };
    LoginSheetModel sheet{false, true};
    std::vector<Completion> completed;
};

// One email-step case: `what` names it, `optionsFault` is set on the login options path before
// submitting, and `emailAfter` is the email kept afterwards, "" when the address was refused.
struct EmailCase {
    const char* what;
    std::string email;
    std::optional<Fault> optionsFault;
    LoginScreen screen;
    std::optional<std::string> alert;
    std::string emailAfter;
};

// Lets gtest print a case by its name.
void PrintTo(const EmailCase& c, std::ostream* out) { *out << c.what; }

class EmailStep : public LoginSheetModelTest, public ::testing::WithParamInterface<EmailCase> {};

TEST_P(EmailStep, LeadsToTheScreenAndAlertOfTheAnswer) {
    const EmailCase& c = GetParam();
    if (c.optionsFault) standin.server().setFault(kLoginOptionsPath, *c.optionsFault);

    enterEmail(c.email);

    EXPECT_EQ(sheet.viewState().screen, c.screen);
    // No alert maps to nullopt, so a case that expects no alert also fails when one appears.
    EXPECT_EQ(sheet.alert() ? std::optional(sheet.alert()->message) : std::nullopt, c.alert);
    if (sheet.alert()) EXPECT_EQ(sheet.alert()->title, "Login Error");
    // A refused address is cleared; an accepted one is kept.
    EXPECT_EQ(sheet.loginInfo().email, c.emailAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, EmailStep,
    ::testing::Values(
        EmailCase{"HasPassword", "pw@example.com", {}, LoginScreen::enterPassword, {}, "pw@example.com"},
        EmailCase{"NoPasswordYet", "google@example.com", {}, LoginScreen::passwordEmailSent, {}, "google@example.com"},
        EmailCase{"NotAnAddress", "not an address", {}, LoginScreen::enterEmail,
                  "We couldn\u2019t recognize that as an email address. Please use your email address to continue.", ""},
        EmailCase{"NoAccount", "nobody@example.com", {}, LoginScreen::enterEmail,
                  "The provided email could not be found. Please use your email address to continue.", ""},
        EmailCase{"ServiceDown", "pw@example.com", Fault::resetConnection(), LoginScreen::enterEmail, kGeneric, ""}),
    [](const auto& info) { return std::string(info.param.what); });

struct PasswordCase {
    const char* what;
    std::string email;
    std::string password;
    LoginScreen screen;
    std::optional<std::string> alert;
};

void PrintTo(const PasswordCase& c, std::ostream* out) { *out << c.what; }

class PasswordStep : public LoginSheetModelTest, public ::testing::WithParamInterface<PasswordCase> {};

TEST_P(PasswordStep, KeepsWhatWasTypedAndShowsTheAnswer) {
    const PasswordCase& c = GetParam();
    // A forced "account_locked" problem is expected to produce the generic message, not a message
    // of its own.
    area->addAccount({.email = "odd@example.com", .password = "secret", .forcedProblem = "account_locked"});
    enterEmail(c.email);
    ASSERT_EQ(sheet.viewState().screen, LoginScreen::enterPassword);
    sheet.setPassword(c.password);

    submitAndWait();

    EXPECT_EQ(sheet.viewState().screen, c.screen);
    EXPECT_EQ(sheet.alert() ? std::optional(sheet.alert()->message) : std::nullopt, c.alert);
    // Whatever the answer, the typed email and password stay in loginInfo.
    EXPECT_EQ(sheet.loginInfo().email, c.email);
    EXPECT_EQ(sheet.loginInfo().password, c.password);
    // None of these cases completes a sign-in.
    EXPECT_TRUE(completed.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PasswordStep,
    ::testing::Values(PasswordCase{"WrongPassword", "pw@example.com", "wrong", LoginScreen::enterPassword,
                                   "Please check your email address and password and try again."},
                      PasswordCase{"CodeWanted", "otp@example.com", "secret", LoginScreen::enterOTP, {}},
                      PasswordCase{"OtherProblem", "odd@example.com", "secret", LoginScreen::enterPassword, kGeneric}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(LoginSheetModelTest, ACodeTypedForOneAttemptIsNotSentWithTheNextPassword) {
    // Trace of the requests: the password is sent without a code, the service wants one, the wrong
    // code 999999 is sent, going back clears the code, and the password is sent again without it.
    enterEmail("otp@example.com");
    sheet.setPassword("secret");
    submitAndWait();
    ASSERT_EQ(sheet.viewState().screen, LoginScreen::enterOTP);
    sheet.setOTP("999999");
    submitAndWait();
    ASSERT_EQ(sheet.alert()->message, "You sure about that code? It didn't go through. Please try again.");
    ASSERT_EQ(sheet.viewState().screen, LoginScreen::enterOTP);
    // A refused code stays in loginInfo so it can be corrected.
    EXPECT_EQ(sheet.loginInfo().otp, "999999");  // a refused code stays to be corrected
    sheet.dismissAlert();

    sheet.back();  // to the password screen: the code belonged to that attempt
    EXPECT_EQ(sheet.loginInfo().otp, "");
    submitAndWait();

    // Three password-step requests: the first and last carry no code, the middle one carries the
    // refused code.
    EXPECT_EQ(codesSent(), (std::vector<std::string>{"", "999999", ""}));
    EXPECT_EQ(sheet.viewState().screen, LoginScreen::enterOTP);
    // The new attempt leads to the code screen again, with no alert left over.
    EXPECT_FALSE(sheet.alert().has_value());
}

struct SuccessCase {
    const char* what;
    std::string email;
    std::vector<TQLoginWarning> warnings;
};
void PrintTo(const SuccessCase& c, std::ostream* out) { *out << c.what; }

class SignInSuccess : public LoginSheetModelTest, public ::testing::WithParamInterface<SuccessCase> {};

TEST_P(SignInSuccess, HandsTheHostWhatWasTypedTheIssuedCredentialAndTheWarnings) {
    // This account is marked compromised, so its sign-in succeeds with the compromisedPassword
    // warning.
    area->addAccount({.email = "leak@example.com", .password = "secret", .compromisedPassword = true});
    enterEmail(GetParam().email);
    sheet.setPassword("secret");
    submitAndWait();

    ASSERT_EQ(completed.size(), 1u);
    // The host gets the email and password as typed and an empty code.
    EXPECT_EQ(completed[0].info, (LoginAuthenticationInfo{GetParam().email, "secret", ""}));
    EXPECT_EQ(completed[0].warnings, GetParam().warnings);
    // The credential's key is the only access token the service issued.
    EXPECT_EQ(area->accessTokensIssued(), std::vector<std::string>{completed[0].credential.key});
    // Closing the sheet is the host's business: it keeps saying so meanwhile.
    EXPECT_EQ(sheet.viewState(), (LoginViewState{LoginScreen::loading, kLoggingInMessage}));
    EXPECT_FALSE(sheet.header().has_value());
}

INSTANTIATE_TEST_SUITE_P(Accounts, SignInSuccess,
                         ::testing::Values(SuccessCase{"Plain", "pw@example.com", {}},
                                           SuccessCase{"CompromisedPassword", "leak@example.com",
                                                       {TQLoginWarning::compromisedPassword}}),
                         [](const auto& info) { return std::string(info.param.what); });

// With no email, submitting does not leave the email screen.
TEST_F(LoginSheetModelTest, AnEmptyFieldSubmitsNothing) {
    sheet.submit();
    EXPECT_EQ(sheet.viewState().screen, LoginScreen::enterEmail);

    enterEmail("pw@example.com");
    sheet.submit();  // no password typed
    EXPECT_EQ(sheet.viewState().screen, LoginScreen::enterPassword);
    // With no password, submitting sends no password-step request.
    EXPECT_EQ(standin.server().requests(kPasswordStepPath).size(), 0u);

    // Only an empty field blocks submitting; a single space does not.
    sheet.setPassword(" ");  // a blank is a character
    EXPECT_TRUE(sheet.canSubmit());
}

TEST_F(LoginSheetModelTest, TheSetPasswordScreenPollsWhileShownAndLogInGoesToThePassword) {
    enterEmail("google@example.com");
    ASSERT_EQ(sheet.viewState().screen, LoginScreen::passwordEmailSent);
    EXPECT_EQ(area->passwordResetsSent(), std::vector<std::string>{"google@example.com"});
    ASSERT_NE(sheet.passwordReset(), nullptr);
    EXPECT_EQ(sheet.header()->backButtonTitle, "google@example.com");
    PasswordCheckPoller& poller = sheet.passwordReset()->poller();
    // A pending alarm shows the poller has scheduled its next check.
    ASSERT_TRUE(mainQueue().runUntil([&] { return clock.pendingAlarms() > 0; }));

    area->addAccount({.email = "google@example.com", .password = "new"});
    // The account now has a password; advancing five seconds lets the scheduled check run and find
    // it.
    clock.advanceSeconds(5);
    ASSERT_TRUE(mainQueue().runUntil([&] { return poller.hasPassword(); }));
    EXPECT_EQ(sheet.passwordReset()->button(), PasswordResetButton::logIn);

    // Pressing Log In goes to the password screen, drops the reset model and keeps the email.
    sheet.passwordReset()->pressButton();
    mainQueue().runPending();
    EXPECT_EQ(sheet.viewState().screen, LoginScreen::enterPassword);
    EXPECT_EQ(sheet.passwordReset(), nullptr);
    EXPECT_EQ(sheet.loginInfo().email, "google@example.com");
}

TEST_F(LoginSheetModelTest, LeavingTheSetPasswordScreenStopsItsQuestions) {
    enterEmail("google@example.com");
    ASSERT_TRUE(mainQueue().runUntil([&] { return clock.pendingAlarms() > 0; }));
    // Counts every options request so far, polls included.
    const std::size_t asked = requestsTo(kLoginOptionsPath);

    sheet.back();
    // Ten minutes after leaving, no further options request was made, so the poller stopped when
    // the screen was left.
    clock.advanceSeconds(600);
    mainQueue().runPending();

    EXPECT_EQ(sheet.viewState().screen, LoginScreen::enterEmail);
    EXPECT_EQ(sheet.loginInfo().email, "google@example.com");
    EXPECT_EQ(requestsTo(kLoginOptionsPath), asked);
}

TEST_F(LoginSheetModelTest, AnAccountProblemAfterSignInReturnsToTheEmailScreenSayingWhy) {
    enterEmail("pw@example.com");
    sheet.setPassword("secret");
    submitAndWait();
    ASSERT_EQ(completed.size(), 1u);

    // After completion the host reports an account problem: the sheet returns to the email screen
    // with that message, keeps the email and clears the password and code.
    sheet.showAccountProblem("This account is suspended.");

    EXPECT_EQ(sheet.viewState().screen, LoginScreen::enterEmail);
    EXPECT_EQ(sheet.alert(), loginAlertWithMessage("This account is suspended."));
    EXPECT_EQ(sheet.loginInfo(), (LoginAuthenticationInfo{"pw@example.com", "", ""}));
}

TEST(PasswordResetMessage, NamesTheAddressAsTypedAndEmphasisesTheInstruction) {
    // The address contains format-like characters and the instruction phrase itself; they must
    // appear literally, and the emphasis must fall on the instruction, after "inbox", not on the
    // copy inside the address.
    const auto message = PasswordResetModel::messageText("a%@{}check your email to continue@x.com", false);
    EXPECT_EQ(message.text.rfind("You signed up with your Google account (a%@{}check your email to continue@x.com). ", 0), 0u);
    EXPECT_EQ(message.text.substr(message.emphasisStart, message.emphasisLength), "check your email to continue");
    EXPECT_GT(message.emphasisStart, message.text.find("inbox"));
    // With the flag true the text is the password-set message, with nothing emphasised.
    const auto set = PasswordResetModel::messageText("a@x.com", true);
    EXPECT_EQ(set.text, "You can now use this password to log in to any Tolvane app!");
    EXPECT_EQ(set.emphasisLength, 0u);
}

}  // namespace
}  // namespace tolvane::test
