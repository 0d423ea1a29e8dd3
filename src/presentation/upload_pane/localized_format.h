#pragma once
// A localised text used as a format: "%1", "%2", ... in the table's text
// are replaced by the arguments in one pass, so an argument that itself
// holds "%2" is never substituted again. A placeholder without argument
// stays as written.

#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

std::string localizedFormat(std::string_view key, const std::vector<std::string>& arguments);

}  // namespace tolvane
