/*
 * Collects what one API component asks for (filters, filter URIs, parameters, argument groups and
 * nested expansions) and turns it into a JSON config object and its text. Each add method checks
 * its input with isUsableName, and parameter keys also against the reserved names, before changing
 * anything, so a list with one bad entry adds none of its entries. configDictionary walks the
 * expansions recursively, building each nested component with topLevel false, and a single value
 * without a JSON form makes the whole config nothing.
 */
#include "client/request_component.h"

#include <algorithm>

#include <fmt/format.h>

#include "client/percent_encoding.h"
#include "platform/system_log.h"

namespace tolvane {

const std::vector<std::string>& reservedParameterNames() {
    // A parameter key equal to any of these names, compared case-sensitively, is refused and
    // logged.
    static const std::vector<std::string> names = {"APIKey",  "_timing",     "_expandmethod", "_shorturis", "_noredirect",
                                                   "_responseLevel", "_method", "_filter", "_filteruri",
                                                   "_multiargs", "_expand", "_accept", "_verbosity"};
    return names;
}

bool isReservedParameterName(const std::string& name) {
    const auto& names = reservedParameterNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

namespace {
// Checks one key; a reserved one is reported in the general log.
bool isUsableParameterKey(const std::string& key) {
    if (!isUsableName(key)) return false;
    if (isReservedParameterName(key)) {
        systemLogGeneral(LogLevel::notice,
                         fmt::format("WARNING: Couldn't use parameter reserved by Tolvane API Framework: {}", key));
        return false;
    }
    return true;
}

// Every key is tested (and every reserved one reported) before answering.
bool allKeysUsable(const std::vector<TNSDKAPIParameter>& parameters) {
    bool usable = true;
    // The check is called before usable is read, so && never skips the remaining keys after a
    // failure, and every reserved key is logged.
    for (const auto& parameter : parameters) usable = isUsableParameterKey(parameter.key) && usable;
    return usable;
}

bool allNamesUsable(const std::vector<std::string>& names) {
    return std::all_of(names.begin(), names.end(), [](const std::string& name) { return isUsableName(name); });
}

// One argument group as an object; nothing when a value has no JSON form.
std::optional<nlohmann::json> groupObject(const std::vector<TNSDKAPIParameter>& group) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& parameter : group) {
        // A parameter without a value becomes JSON null instead of being left out.
        if (!parameter.value) {
            object[parameter.key] = nullptr;
            continue;
        }
        auto value = parameter.value->jsonValue();
        // One value without a JSON form fails the whole group.
        if (!value) return std::nullopt;
        object[parameter.key] = std::move(*value);
    }
    return object;
}
}  // namespace

bool TNSDKAPIComponent::addFilter(const std::string& name) {
    if (!isUsableName(name)) return false;
    filters_.insert(name);
    return true;
}

bool TNSDKAPIComponent::addFilters(const std::vector<std::string>& names) {
    // All names are checked before any is inserted.
    if (!allNamesUsable(names)) return false;
    filters_.insert(names.begin(), names.end());
    return true;
}

bool TNSDKAPIComponent::addFilterURI(const std::string& name) {
    if (!isUsableName(name)) return false;
    filterURIs_.insert(name);
    return true;
}

bool TNSDKAPIComponent::addFilterURIs(const std::vector<std::string>& names) {
    if (!allNamesUsable(names)) return false;
    filterURIs_.insert(names.begin(), names.end());
    return true;
}

bool TNSDKAPIComponent::addParameter(const TNSDKAPIParameter& parameter) {
    if (!isUsableParameterKey(parameter.key)) return false;
    parameters.push_back(parameter);
    return true;
}

bool TNSDKAPIComponent::addParameters(const std::vector<TNSDKAPIParameter>& list) {
    if (!allKeysUsable(list)) return false;
    parameters.insert(parameters.end(), list.begin(), list.end());
    return true;
}

bool TNSDKAPIComponent::addMultiargParameters(const std::vector<TNSDKAPIParameter>& group) {
    // An empty group is refused outright.
    if (group.empty() || !allKeysUsable(group)) return false;
    multiargParameters_.push_back(group);
    return true;
}

bool TNSDKAPIComponent::addMultiargGroups(const std::vector<std::vector<TNSDKAPIParameter>>& groups) {
    if (groups.empty()) return false;
    bool usable = true;
    // Every group is checked before any is appended, so one bad key in any group adds nothing.
    for (const auto& group : groups) usable = allKeysUsable(group) && usable;
    if (!usable) return false;
    bool appended = false;
    // Empty groups are skipped: {{}, {a}} appends one group and returns true, while {{}} appends
    // none and returns false.
    for (const auto& group : groups) {
        if (group.empty()) continue;
        multiargParameters_.push_back(group);
        appended = true;
    }
    return appended;
}

bool TNSDKAPIComponent::addExpansion(std::shared_ptr<TNSDKAPIExpansion> expansion) {
    // A null expansion is dropped, and the call still reports true.
    if (expansion) expansions_.push_back(std::move(expansion));
    return true;
}

bool TNSDKAPIComponent::addExpansions(const std::vector<std::shared_ptr<TNSDKAPIExpansion>>& expansions) {
    for (const auto& expansion : expansions) addExpansion(expansion);
    return true;
}

std::optional<nlohmann::json> TNSDKAPIComponent::configDictionary(bool topLevel) const {
    nlohmann::json config = nlohmann::json::object();
    // filterAll takes precedence over named filters and writes an empty array whatever filters_
    // holds; filterURIAll does the same for filter URIs.
    if (filterAll) {
        config["filter"] = nlohmann::json::array();
    } else if (!filters_.empty()) {
        config["filter"] = filters_;
    }
    if (filterURIAll) {
        config["filteruri"] = nlohmann::json::array();
    } else if (!filterURIs_.empty()) {
        config["filteruri"] = filterURIs_;
    }
    if (shortURIs) config["shorturis"] = true;

    // When groups exist, the plain parameters become the last group: groups {a:1} and {b:2} plus
    // parameter c:3 give "multiargs":[{"a":1},{"b":2},{"c":3}].
    if (!multiargParameters_.empty()) {
        nlohmann::json groups = nlohmann::json::array();
        for (const auto& group : multiargParameters_) {
            auto object = groupObject(group);
            if (!object) return std::nullopt;
            groups.push_back(std::move(*object));
        }
        if (!parameters.empty()) {
            auto object = groupObject(parameters);
            if (!object) return std::nullopt;
            groups.push_back(std::move(*object));
        }
        config["multiargs"] = std::move(groups);
    } else if (!parameters.empty() && !topLevel) {
        auto object = groupObject(parameters);
        if (!object) return std::nullopt;
        config["args"] = std::move(*object);
    }

    nlohmann::json expand = nlohmann::json::object();
    for (const auto& expansion : expansions_) {
        // An expansion with an empty key is skipped; any other expansion nests its component's own
        // config, built as non-top-level so that its parameters land under "args".
        if (expansion->key().empty()) continue;
        auto nested = expansion->component().configDictionary(false);
        // A failure anywhere below makes the whole config nothing.
        if (!nested) return std::nullopt;
        expand[expansion->key()] = std::move(*nested);
    }
    if (!expand.empty()) config["expand"] = std::move(expand);
    return config;
}

std::optional<std::string> TNSDKAPIComponent::configString() const {
    auto config = configDictionary(true);
    // A config with no members gives nothing rather than "{}".
    if (!config || config->empty()) return std::nullopt;
    try {
        return config->dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;  // text that is not UTF-8
    }
}

std::shared_ptr<TNSDKAPIExpansion> TNSDKAPIExpansion::create(const std::string& key) {
    // A key that is empty or contains white space gives null, and no expansion is made.
    if (!isUsableName(key)) return nullptr;
    return std::shared_ptr<TNSDKAPIExpansion>(new TNSDKAPIExpansion(key));
}

}  // namespace tolvane
