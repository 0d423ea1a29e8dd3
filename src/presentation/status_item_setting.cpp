#include "presentation/status_item_setting.h"

#include "core/logging/log_system.h"
#include "core/logging/tn_logger.h"

namespace tolvane {

StatusItemSetting::StatusItemSetting(std::shared_ptr<UserDefaults> groupDefaults) : defaults_(std::move(groupDefaults)) {
    defaults_->registerDefaults({{key, true}});
}

bool StatusItemSetting::isEnabled() const {
    const nlohmann::json value = defaults_->object(key);
    // A stored value that is no Bool (a damaged or hand-edited file) shows
    // the item rather than hiding it for good.
    return value.is_boolean() ? value.get<bool>() : true;
}

void StatusItemSetting::setEnabled(bool enabled) {
    if (!defaults_->set(key, enabled)) {
        TNLogger::shared().error(LogSystem::app, "Could not store the tray item's setting.");
    }
    announce();
}

void StatusItemSetting::handleLogout() {
    TNLogger::shared().debug(LogSystem::app, "StatusItemController handling user logout.");
    announce();
}

void StatusItemSetting::announce() const {
    const bool enabled = isEnabled();
    for (const auto& observer : observers_) observer(enabled);
}

}  // namespace tolvane
