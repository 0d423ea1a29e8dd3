/*
 * Builds the strings and pointer arrays execve takes, before fork, from the inherited environment
 * with changes applied.
 */
#include "support/exec_arguments.h"

#include <string_view>

extern char** environ;

namespace tolvane::test {

std::vector<std::string> environmentWith(const std::map<std::string, std::optional<std::string>>& changes,
                                         bool (*leftOut)(const std::string& name)) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // A name is the text before the first '='; an entry without one counts whole as its name.
        const auto name = std::string(text.substr(0, text.find('=')));
        if (leftOut && leftOut(name)) continue;
        if (!changes.contains(name)) entries.emplace_back(text);
    }
    // Changed variables follow the inherited ones, in the map's name order; a none value adds
    // nothing.
    for (const auto& [name, value] : changes) {
        if (value) entries.push_back(name + "=" + *value);
    }
    return entries;
}

std::vector<char*> execPointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    // The pointers point into each string, so `texts` must outlive the exec.
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace tolvane::test
