#pragma once
// Every text a user reads comes from the localised table.

#include <QString>

#include "core/string_helpers.h"

namespace tolvane::shell {

inline QString text(const char* key) { return QString::fromStdString(localized(key)); }
inline QString qtext(const std::string& value) { return QString::fromStdString(value); }

}  // namespace tolvane::shell
