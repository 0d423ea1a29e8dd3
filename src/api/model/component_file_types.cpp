/*
 * Converts the per-kind lists of texts between a JSON object keyed by raw kind names and a map
 * keyed by FileType.
 */
#include "api/model/component_file_types.h"

#include <nlohmann/json.hpp>

namespace tolvane {

ComponentFileTypes ComponentFileTypes::decode(const nlohmann::json& coded) {
    if (!coded.is_object()) throw ComponentFileTypesDecodingError("Expected an object of file kinds");
    Values values;
    for (const auto& [name, list] : coded.items()) {
        const auto kind = fileTypeFromRawValue(name);
        // Unknown names are skipped before their value is checked, so {"Image":["jpg"],"Other":5}
        // decodes to just image → ["jpg"].
        if (!kind) continue;
        if (!list.is_array()) throw ComponentFileTypesDecodingError("Expected a list of texts under \"" + name + "\"");
        std::vector<std::string> texts;
        for (const auto& element : list) {
            if (!element.is_string()) {
                throw ComponentFileTypesDecodingError("Expected a list of texts under \"" + name + "\"");
            }
            texts.push_back(element.get<std::string>());
        }
        values.emplace(*kind, std::move(texts));
    }
    return ComponentFileTypes(std::move(values));
}

nlohmann::json ComponentFileTypes::encode() const {
    nlohmann::json coded = nlohmann::json::object();
    // The map is ordered by the enum, so members are written as Image, RAW, Sidecar, Video;
    // decoding the output yields the same values.
    for (const auto& [kind, texts] : values_) coded[std::string(rawValue(kind))] = texts;
    return coded;
}

}  // namespace tolvane
