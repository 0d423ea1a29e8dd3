/*
 * Reads one service reply. The constructor parses the body once into a JSON object, and the
 * accessors then pick fields out of that object. Each accessor returns nothing instead of throwing
 * when a part is missing or has the wrong shape.
 */
#include "api/tq_api_response.h"

#include <utility>

#include "client/digest.h"
#include "platform/checked_numbers.h"

namespace tolvane {

namespace {

bool isValidUTF8(const std::string& text) {
    try {
        (void)nlohmann::json(text).dump();  // the strict writer refuses broken UTF-8
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

}  // namespace

TQAPIResponse::TQAPIResponse(std::optional<HTTPURLResponse> httpResponse, std::optional<std::string> data,
                             std::optional<TQError> error)
    : data_(std::move(data)), httpResponse_(std::move(httpResponse)), error_(std::move(error)) {
    if (data_) json_ = jsonDictionary(*data_);
}

std::shared_ptr<const TQAPIResponse> TQAPIResponse::failure(TQAPIErrorType type) {
    return std::make_shared<const TQAPIResponse>(std::nullopt, std::nullopt, TQError(type));
}

std::optional<std::string> TQAPIResponse::responseString() const {
    // The check runs on every call, and the body is returned as a copy.
    if (!data_ || !isValidUTF8(*data_)) return std::nullopt;
    return *data_;
}

std::optional<long long> TQAPIResponse::responseCode() const {
    if (!json_) return std::nullopt;
    const auto it = json_->find("Code");
    if (it == json_->end()) return std::nullopt;
    // Only a whole number is a code (404.0 is, 404.5 is not); one beyond
    // long long (1e300) is no code either.
    return wholeNumberFromJSON<long long>(*it);
}

std::optional<std::vector<std::string>> TQAPIResponse::postParameterProblems() const {
    if (!json_) return std::nullopt;
    // Each step must be an object holding the next key, e.g.
    // {"Options":{"Parameters":{"POST":[{"Problems":["x"]}]}}} gives ["x"].
    const nlohmann::json* post = &*json_;
    for (const char* key : {"Options", "Parameters", "POST"}) {
        if (!post->is_object()) return std::nullopt;
        const auto it = post->find(key);
        if (it == post->end()) return std::nullopt;
        post = &*it;
    }
    // An empty POST list gives nothing, not an empty list.
    if (!post->is_array() || post->empty()) return std::nullopt;
    for (const auto& entry : *post) {
        if (!entry.is_object()) return std::nullopt;  // must be a list of dictionaries
    }
    // Only the first entry's problems are read, though every entry must be an object.
    const auto problems = post->front().find("Problems");
    if (problems == post->front().end() || !problems->is_array()) return std::nullopt;
    std::vector<std::string> texts;
    for (const auto& problem : *problems) {
        // One non-string problem discards the whole list.
        if (!problem.is_string()) return std::nullopt;
        texts.push_back(problem.get<std::string>());
    }
    return texts;
}

}  // namespace tolvane
