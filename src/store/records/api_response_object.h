#pragma once
// The base of the read-only records that wrap the service's JSON objects (a
// node, the user, an image, one size of an image or video). A record keeps
// its JSON object whole, knows its URI from the object's "Uri", and reads
// typed values from it by dotted key path: a value of another type, or a
// missing one, leaves the field absent and never refuses the record. Only a
// missing "Uri" (or, for nodes, a missing required member) refuses one.
//
// Records are made through each class's make(), which gives nothing for a
// refused object, and are never changed afterwards: any thread may read them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "api/model/node_protocols.h"
#include "api/tq_api_response_object.h"

namespace tolvane {

// The value at a dotted key path ("Uris.Node.Uri": member "Uri" of member
// "Node" of member "Uris"); null when a key is missing or a step on the way
// is not an object.
const nlohmann::json* valueAtKeyPath(const nlohmann::json& object, std::string_view keyPath);

// Typed readings of a JSON value, by the records' rules: text only from a
// string; integers only from a number that is exactly a whole number in
// range; doubles from any number; Booleans from true/false or the numbers 0
// and 1. Anything else (null included) reads as nothing.
std::optional<std::string> jsonText(const nlohmann::json& value);
std::optional<std::int32_t> jsonInt32(const nlohmann::json& value);
std::optional<std::int64_t> jsonInt64(const nlohmann::json& value);
std::optional<double> jsonDouble(const nlohmann::json& value);
std::optional<bool> jsonBool(const nlohmann::json& value);

class APIResponseObject : public virtual UniqueResource {
public:
    ~APIResponseObject() override = default;
    APIResponseObject(const APIResponseObject&) = delete;
    APIResponseObject& operator=(const APIResponseObject&) = delete;

    std::string uri() const override { return apiResponseObject_->uri(); }
    const std::shared_ptr<const TQAPIResponseObject>& apiResponseObject() const { return apiResponseObject_; }
    // The JSON object the record was made from, unchanged.
    const nlohmann::json& json() const { return json_; }
    bool parsedSuccessfully() const { return parsedSuccessfully_; }

    // The class's name, used in the description of missing-value reports.
    virtual std::string_view className() const = 0;
    // "<ClassName: 0x...>": the class and the object's identity.
    std::string objectDescription() const;

protected:
    // Only APIResponseObject makes keys, so records are built through make().
    class ConstructionKey {
        friend class APIResponseObject;
        ConstructionKey() = default;
    };
    // Thrown by a constructor that refuses its object; make() turns it into
    // nothing.
    struct Refused {};

    // The decode of `json` as T (one error-level log line on failure), or
    // Refused: a record is refused before anything else is read.
    template <typename T>
    static std::shared_ptr<const T> decodedOrRefused(const nlohmann::json& json) {
        std::shared_ptr<const T> decoded = TQAPIResponseObject::decode<T>(json);
        if (!decoded) throw Refused{};
        return decoded;
    }

    // Keeps the object and decodes its "Uri" (one error-level log line and
    // Refused when that fails).
    APIResponseObject(ConstructionKey, const nlohmann::json& json);

    // Keeps the object and takes `decoded` (already read from it) as the
    // base object.
    APIResponseObject(ConstructionKey, const nlohmann::json& json,
                      std::shared_ptr<const TQAPIResponseObject> decoded);

    // `T` made from the object and any further constructor arguments;
    // nothing when refused or not parsed.
    template <typename T, typename... Extra>
    static std::shared_ptr<const T> build(const nlohmann::json& json, Extra&&... extra) {
        try {
            std::shared_ptr<const T> record =
                std::make_shared<const T>(ConstructionKey{}, json, std::forward<Extra>(extra)...);
            if (!record->parsedSuccessfully()) return nullptr;
            return record;
        } catch (const Refused&) {
            return nullptr;
        }
    }

    // The typed value at a key path of the kept object; nothing when it is
    // missing or of another type. No logging; parsedSuccessfully is untouched.
    std::optional<std::string> text(std::string_view keyPath) const;
    std::optional<std::int32_t> int32(std::string_view keyPath) const;
    std::optional<std::int64_t> int64(std::string_view keyPath) const;
    std::optional<double> number(std::string_view keyPath) const;
    std::optional<bool> boolean(std::string_view keyPath) const;

    // Logs that a value the record needs is missing or unusable (error level,
    // "No Category") and marks the record as not parsed, which refuses it.
    void reportMissingValue(const std::string& key);

private:
    nlohmann::json json_;
    std::shared_ptr<const TQAPIResponseObject> apiResponseObject_;
    bool parsedSuccessfully_ = true;
};

}  // namespace tolvane
