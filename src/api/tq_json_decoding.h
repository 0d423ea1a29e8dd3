#pragma once
// The errors of decoding the service's JSON objects into typed records, named
// after what went wrong so a caller (or a test) can tell a missing key from a
// value of the wrong type or an unknown enumeration value.

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace tolvane {

class JSONDecodingError : public std::runtime_error {
public:
    enum class Kind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted };

    JSONDecodingError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

namespace json_decoding {

// The object under `key` of `object`; fails when `object` is no object, the key
// is missing or null.
const nlohmann::json& required(const nlohmann::json& object, const std::string& key);
// The text under `key`; fails as `required` does, or when it is not text.
std::string requiredString(const nlohmann::json& object, const std::string& key);
// The text of a value that must be text.
std::string stringValue(const nlohmann::json& value, const std::string& what);

}  // namespace json_decoding
}  // namespace tolvane
