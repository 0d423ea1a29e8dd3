#pragma once
// The outcome of one service call as every caller receives it: the body, the
// HTTP reply, an error for failures below HTTP, and the body read as a JSON
// object. Immutable after creation; readable from any thread. Callers judge
// the HTTP status and the reply envelope's "Code" themselves.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/tq_error.h"
#include "client/url_request.h"

namespace tolvane {

class TQAPIResponse {
public:
    TQAPIResponse(std::optional<HTTPURLResponse> httpResponse, std::optional<std::string> data,
                  std::optional<TQError> error);
    // A response whose only content is an error of the given kind.
    static std::shared_ptr<const TQAPIResponse> failure(TQAPIErrorType type);

    const std::optional<std::string>& data() const { return data_; }
    const std::optional<HTTPURLResponse>& httpResponse() const { return httpResponse_; }
    const std::optional<TQError>& error() const { return error_; }
    // The body when it is a JSON object; nothing otherwise.
    const std::optional<nlohmann::json>& json() const { return json_; }

    // The body as UTF-8 text; nothing without a body or when it is not UTF-8.
    std::optional<std::string> responseString() const;
    // The envelope's own status: "Code" of the JSON when it is a number.
    std::optional<long long> responseCode() const;
    // "Problems" of the first entry of "Options" -> "Parameters" -> "POST",
    // when every part has the expected shape.
    std::optional<std::vector<std::string>> postParameterProblems() const;

private:
    std::optional<std::string> data_;
    std::optional<HTTPURLResponse> httpResponse_;
    std::optional<TQError> error_;
    std::optional<nlohmann::json> json_;
};

using TQAPIResponsePtr = std::shared_ptr<const TQAPIResponse>;
using TQAPICompletion = std::function<void(const TQAPIResponsePtr&)>;

}  // namespace tolvane
