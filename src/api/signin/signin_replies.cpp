#include "api/signin/signin_replies.h"

#include <nlohmann/json.hpp>

namespace tolvane {
namespace {

using nlohmann::json;

// `key` applied to one value: an object's member, or the key mapped over a
// list. Nothing for a missing member or a value that has no keys.
std::optional<json> valueForKey(const json& value, const std::string& key) {
    if (value.is_object()) {
        const auto found = value.find(key);
        if (found == value.end()) return std::nullopt;
        return *found;
    }
    if (value.is_array()) {
        json mapped = json::array();
        for (const auto& element : value) {
            auto inner = valueForKey(element, key);
            mapped.push_back(inner ? std::move(*inner) : json(nullptr));
        }
        return mapped;
    }
    return std::nullopt;
}

// The first element of the first list, when the value is a non-empty list of
// lists whose first list starts with text.
std::optional<std::string> firstProblem(const std::optional<json>& problems) {
    if (!problems || !problems->is_array() || problems->empty()) return std::nullopt;
    for (const auto& list : *problems) {
        if (!list.is_array()) return std::nullopt;  // not a list of lists
    }
    const json& first = problems->front();
    if (first.empty() || !first.front().is_string()) return std::nullopt;
    return first.front().get<std::string>();
}

}  // namespace

std::optional<json> mappedValueAtKeyPath(const json& root, std::string_view keyPath) {
    // Members are followed by pointer, so only the value found is copied,
    // never the whole reply; a value is built only once a list was mapped.
    const json* node = &root;
    std::optional<json> built;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = keyPath.find('.', start);
        const std::string key(keyPath.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        const json& value = built ? *built : *node;
        if (value.is_object() && built) {
            const auto found = built->find(key);
            if (found == built->end()) return std::nullopt;
            json member = std::move(*found);
            built = std::move(member);
        } else if (value.is_object()) {
            const auto found = value.find(key);
            if (found == value.end()) return std::nullopt;
            node = &*found;
        } else {
            auto mapped = valueForKey(value, key);
            if (!mapped) return std::nullopt;
            built = std::move(mapped);
        }
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return built ? std::move(built) : std::optional<json>(*node);
}

SignInDecoded<PasswordStepReply> decodePasswordStepReply(const json* reply) {
    if (!reply || !reply->is_object()) return LoginError::noVerifier;
    const auto verifier = reply->find("verifier");
    if (verifier == reply->end() || !verifier->is_string()) return LoginError::noVerifier;

    PasswordStepReply decoded{verifier->get<std::string>(), std::nullopt};
    const auto warning = reply->find("warning");
    if (warning != reply->end() && warning->is_string()) {
        if (auto known = loginWarningFromRaw(warning->get_ref<const std::string&>())) {
            decoded.warnings = std::vector<TQLoginWarning>{*known};
        }
    }
    return decoded;
}

SignInDecoded<std::vector<AccountLoginOptions>> decodeLoginOptionsReply(std::optional<long> httpStatus,
                                                                        const json& reply) {
    if (httpStatus == 400) {
        if (auto problem = firstProblem(mappedValueAtKeyPath(reply, "Options.Parameters.GET.Problems"))) {
            return *problem == "Invalid email address" ? LoginError::invalidEmailFormat : LoginError::invalidJSON;
        }
    }
    const auto texts = mappedValueAtKeyPath(reply, "Response.UserLoginOptions.LoginOptions");
    if (!texts || !texts->is_array()) return LoginError::invalidJSON;
    std::vector<AccountLoginOptions> options;
    for (const auto& text : *texts) {
        if (!text.is_string()) return LoginError::invalidJSON;  // not a list of texts
        if (auto option = loginOptionFromRaw(text.get_ref<const std::string&>())) options.push_back(*option);
    }
    return options;
}

SignInDecoded<std::string> decodeCSRFTokenReply(const json& reply) {
    const auto token = mappedValueAtKeyPath(reply, "Response.Token.Token");
    if (!token || !token->is_string()) return LoginError::invalidJSON;
    return token->get<std::string>();
}

SignInDecoded<std::monostate> decodePasswordResetReply(std::optional<long> httpStatus, const json& reply) {
    if (httpStatus == 200) return std::monostate{};
    const auto problem = firstProblem(mappedValueAtKeyPath(reply, "Options.Parameters.POST.Problems"));
    if (problem == "Unable to find account with the specified email") return LoginError::emailNotFound;
    return LoginError::invalidJSON;
}

}  // namespace tolvane
