#pragma once
// A list of texts per kind of file (image, RAW, sidecar, video). The texts
// carry no meaning here. Coded as a JSON object keyed by the kinds' raw
// texts ("Image", "RAW", "Sidecar", "Video"); an absent kind has no member.

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api/model/file_type.h"

namespace tolvane {

class ComponentFileTypesDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ComponentFileTypes {
public:
    using Values = std::map<FileType, std::vector<std::string>>;

    explicit ComponentFileTypes(Values values) : values_(std::move(values)) {}

    // Members whose name is not one of the raw texts (letter case counts)
    // are skipped; a known member that is not a list of texts, or a value
    // that is not an object, fails the whole decoding.
    static ComponentFileTypes decode(const nlohmann::json& coded);
    nlohmann::json encode() const;

    const Values& values() const { return values_; }

private:
    Values values_;
};

}  // namespace tolvane
