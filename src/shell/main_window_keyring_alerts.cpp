// What the window says of the keyring's answer to the stored sign-in, in
// words a person understands; the service's own error goes to the log
// (SessionToken logs it), never into the alert.

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

#include "core/identity/installation_identifier.h"
#include "core/identity/tq_networking.h"
#include "core/logging/log_system.h"
#include "core/logging/tn_logger.h"
#include "platform/main_queue.h"
#include "platform/secret_store.h"
#include "presentation/sign_in_verification.h"
#include "shell/common/alerts.h"
#include "shell/main_window.h"
#include "shell/shell_text.h"

namespace tolvane::shell {

void MainWindow::sayKeyringOutcome(const SecretOutcome<std::optional<OAuthCredential>>& outcome) {
    std::weak_ptr<bool> alive = alive_;
    if (TQNetworking::sessionToken().discardedAnotherAccountsToken()) {
        // The stored user's rows go with the token that was not theirs:
        // nothing of that account shows while nobody is signed in. The
        // alert comes after the sign-out has reached the window.
        services_.userManager->logout();
        mainQueue().async([this, alive] {
            if (alive.expired()) return;
            showStartUpAlert(text("secret_store_other_account_title"), text("secret_store_other_account"));
        });
        return;
    }
    if (outcome.ok()) return;
    const auto& error = outcome.error();
    if (error.code == SecretStoreErrorCode::notAnswering) {
        showLoginSheetIfSignedOut();
        auto* box = makeAlert(alertParent(), text("secret_store_not_answering"), text("secret_store_not_answering_msg"),
                              {}, text("secret_store_try_again"));
        box->setObjectName("keyringNotAnswering");
        QAbstractButton* tryAgain = box->buttons().value(0);
        auto* quit = box->addButton(text("secret_store_quit"), QMessageBox::DestructiveRole);
        quit->setAccessibleName(quit->text());
        // Neither answer is taken for a stray Escape: one asks the keyring
        // (perhaps a prompt), the other ends the application. Escape only
        // closes the alert, the sheet behind it; Return is Try Again's.
        answerNoneOnEscape(box);
        box->setDefaultButton(qobject_cast<QPushButton*>(tryAgain));
        QObject::connect(box, &QMessageBox::finished, box, [this, alive, box, tryAgain, quit](int) {
            if (alive.expired()) return;
            if (box->clickedButton() == tryAgain) retryKeyring();
            if (box->clickedButton() == quit) QCoreApplication::quit();
        });
        holdUntilSignInOffered(box);
        return;
    }
    if (error.code == SecretStoreErrorCode::locked) {
        keyringSaidLocked_ = true;
        offerUnlockedKeyring();
        return;
    }
    showStartUpAlert(text(secretStoreMessageKey(error).c_str()), text(nextStartMessageKey(error).c_str()));
}

// The sign-in is in the keyring, only locked away (its unlock prompt was
// dismissed, or none could be shown): Try Again asks once more, which
// unlocks it or puts up the one prompt; Not Now, and Escape, leave the
// sheet for a sign-in that lasts this session.
void MainWindow::offerUnlockedKeyring() {
    showLoginSheetIfSignedOut();
    auto* box = makeAlert(alertParent(), text("secret_store_locked_title"), text("secret_store_locked_msg"), {},
                          text("secret_store_not_now"));
    box->setObjectName("keyringLocked");
    auto* tryAgain = box->addButton(text("secret_store_try_again"), QMessageBox::ActionRole);
    tryAgain->setAccessibleName(tryAgain->text());
    box->setDefaultButton(tryAgain);
    std::weak_ptr<bool> alive = alive_;
    QObject::connect(box, &QMessageBox::finished, box, [this, alive, box, tryAgain](int) {
        if (!alive.expired() && box->clickedButton() == tryAgain) retryKeyring();
    });
    holdUntilSignInOffered(box);
}

void MainWindow::retryKeyring() {
    retryDesktopSecretStore();
    TQNetworking::sessionToken().readAgain();
    loadCredential();
}

void MainWindow::sayIdentifierNotSavedMeanwhile() {
    if (!identifierNotSavedUnsaid_) return;
    const auto reason = *identifierNotSavedUnsaid_;
    identifierNotSavedUnsaid_.reset();
    sayIdentifierNotSaved(reason);
}

void MainWindow::listenForIdentifierNotSaved() {
    std::weak_ptr<bool> alive = alive_;
    // Told on whichever thread read the identifier; said on the main one.
    InstallationIdentifier::setNotSavedListener([this, alive](SecretStoreErrorCode reason) {
        mainQueue().async([this, alive, reason] {
            if (!alive.expired()) sayIdentifierNotSaved(reason);
        });
    });
}

void MainWindow::sayIdentifierNotSaved(SecretStoreErrorCode reason) {
    if (reason == SecretStoreErrorCode::locked) {
        // Whether the sign-in's alert says the locked keyring is known only
        // once its read has answered.
        if (!credentialKnown_) {
            identifierNotSavedUnsaid_ = reason;
            return;
        }
        if (keyringSaidLocked_) {
            TNLogger::shared().notice(LogSystem::ui, "The installation identifier was not saved: the keyring is locked, "
                                                     "which its own alert says.");
            return;
        }
    }
    const char* key =
        reason == SecretStoreErrorCode::locked ? "identifier_not_saved_locked" : "identifier_not_saved_refused";
    showStartUpAlert(text("identifier_not_saved_title"), text(key));
}

}  // namespace tolvane::shell
