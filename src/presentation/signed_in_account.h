#pragma once
// What the preferences show of the signed-in user, read from the user row in
// `context`; nothing (logged "No user found?") while nobody is signed in or
// the row cannot be read.

#include <optional>

#include "presentation/general_preferences.h"

namespace tolvane {

class AuthenticatedUserManager;
class TNManagedObjectContext;

std::optional<AccountSummary> signedInAccount(const AuthenticatedUserManager& users, TNManagedObjectContext& context);

}  // namespace tolvane
