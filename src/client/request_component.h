#pragma once
// How a request shapes its reply: field filters, link filters, short links,
// argument groups and nested expansions, rendered as the JSON text the
// request sends as "_config", plus the request's plain query parameters.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/request_vocabulary.h"

namespace tolvane {

class TNSDKAPIExpansion;

// The 13 query names the request record keeps for itself.
const std::vector<std::string>& reservedParameterNames();
bool isReservedParameterName(const std::string& name);

class TNSDKAPIComponent {
public:
    bool shortURIs = false;
    bool filterAll = false;
    bool filterURIAll = false;
    std::vector<TNSDKAPIParameter> parameters;

    bool addFilter(const std::string& name);
    bool addFilters(const std::vector<std::string>& names);
    bool addFilterURI(const std::string& name);
    bool addFilterURIs(const std::vector<std::string>& names);
    bool addParameter(const TNSDKAPIParameter& parameter);
    bool addParameters(const std::vector<TNSDKAPIParameter>& parameters);
    bool addMultiargParameters(const std::vector<TNSDKAPIParameter>& group);
    bool addMultiargGroups(const std::vector<std::vector<TNSDKAPIParameter>>& groups);
    bool addExpansion(std::shared_ptr<TNSDKAPIExpansion> expansion);
    bool addExpansions(const std::vector<std::shared_ptr<TNSDKAPIExpansion>>& expansions);

    const std::set<std::string>& filters() const { return filters_; }
    const std::set<std::string>& filterURIs() const { return filterURIs_; }
    const std::vector<std::vector<TNSDKAPIParameter>>& multiargParameters() const { return multiargParameters_; }
    const std::vector<std::shared_ptr<TNSDKAPIExpansion>>& expansions() const { return expansions_; }

    // The configuration object (empty object when nothing is set). Nothing
    // when a value has no JSON form (a date inside an argument group).
    std::optional<nlohmann::json> configDictionary(bool topLevel) const;
    // The compact JSON text of the top-level configuration; nothing when it
    // has no members or cannot be written.
    std::optional<std::string> configString() const;

private:
    std::set<std::string> filters_;
    std::set<std::string> filterURIs_;
    std::vector<std::vector<TNSDKAPIParameter>> multiargParameters_;
    std::vector<std::shared_ptr<TNSDKAPIExpansion>> expansions_;
};

// The operations that fill a component, shared by the request record and
// the expansion: each forwards to the owner's own component.
class TNSDKAPIComponentProtocol {
public:
    virtual ~TNSDKAPIComponentProtocol() = default;
    virtual TNSDKAPIComponent& component() = 0;
    virtual const TNSDKAPIComponent& component() const = 0;

    bool shortURIs() const { return component().shortURIs; }
    void setShortURIs(bool on) { component().shortURIs = on; }
    bool filterAll() const { return component().filterAll; }
    void setFilterAll(bool on) { component().filterAll = on; }
    bool filterURIAll() const { return component().filterURIAll; }
    void setFilterURIAll(bool on) { component().filterURIAll = on; }
    bool addFilter(const std::string& name) { return component().addFilter(name); }
    bool addFilters(const std::vector<std::string>& names) { return component().addFilters(names); }
    bool addFilterURI(const std::string& name) { return component().addFilterURI(name); }
    bool addFilterURIs(const std::vector<std::string>& names) { return component().addFilterURIs(names); }
    bool addParameter(const TNSDKAPIParameter& parameter) { return component().addParameter(parameter); }
    bool addParameters(const std::vector<TNSDKAPIParameter>& parameters) { return component().addParameters(parameters); }
    bool addMultiargParameters(const std::vector<TNSDKAPIParameter>& group) { return component().addMultiargParameters(group); }
    bool addMultiargGroups(const std::vector<std::vector<TNSDKAPIParameter>>& groups) { return component().addMultiargGroups(groups); }
    bool addExpansion(std::shared_ptr<TNSDKAPIExpansion> expansion) { return component().addExpansion(std::move(expansion)); }
    bool addExpansions(const std::vector<std::shared_ptr<TNSDKAPIExpansion>>& expansions) { return component().addExpansions(expansions); }
};

class TNSDKAPIExpansion final : public TNSDKAPIComponentProtocol {
public:
    // Nothing when the key is empty or holds white space.
    static std::shared_ptr<TNSDKAPIExpansion> create(const std::string& key);

    const std::string& key() const { return key_; }
    TNSDKAPIComponent& component() override { return component_; }
    const TNSDKAPIComponent& component() const override { return component_; }

private:
    explicit TNSDKAPIExpansion(std::string key) : key_(std::move(key)) {}
    std::string key_;
    TNSDKAPIComponent component_;
};

}  // namespace tolvane
