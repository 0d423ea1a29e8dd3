#pragma once
// Whether the tray item shows: "showStatusItem" in the application group's
// defaults, true unless the user switched it off. The user's choice belongs
// to the user, not to the account: signing out keeps it (removing the key
// would bring back a tray item the user had hidden). Main-thread object.

#include <functional>
#include <memory>
#include <vector>

#include "platform/user_defaults.h"

namespace tolvane {

class StatusItemSetting {
public:
    static constexpr const char* key = "showStatusItem";

    // Registers the default true.
    explicit StatusItemSetting(std::shared_ptr<UserDefaults> groupDefaults);

    bool isEnabled() const;
    // Stores the choice and tells the observers; the observers are told
    // even when the store refused the write, so they show what is stored.
    void setEnabled(bool enabled);
    // Sign-out: observers are told (a preferences checkbox re-reads), the
    // setting stays.
    void handleLogout();

    // Called with the value as stored after every change.
    void observe(std::function<void(bool)> observer) { observers_.push_back(std::move(observer)); }

private:
    void announce() const;

    std::shared_ptr<UserDefaults> defaults_;
    std::vector<std::function<void(bool)>> observers_;
};

}  // namespace tolvane
