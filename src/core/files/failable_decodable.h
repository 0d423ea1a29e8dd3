#pragma once
// A value that decodes to "absent" instead of failing when the JSON holds
// something else, so one bad element does not spoil a whole list.

#include <optional>

#include <nlohmann/json.hpp>

namespace tolvane {

template <typename T>
struct FailableDecodable {
    std::optional<T> value;
};

template <typename T>
void from_json(const nlohmann::json& json, FailableDecodable<T>& decodable) {
    try {
        decodable.value = json.get<T>();
    } catch (const nlohmann::json::exception&) {
        decodable.value.reset();
    }
}

}  // namespace tolvane
