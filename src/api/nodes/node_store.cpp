/*
 * Turns a NodeStoreError into a short log text and tells timeouts apart from other failures. A
 * request-queue error is described by its type, domain and code. A store failure is described by a
 * fixed phrase for its kind, followed by the response code when one is set.
 */
#include "api/nodes/node_store.h"

#include <fmt/format.h>

namespace tolvane {

namespace {

std::string_view kindText(NodeStoreFailure::Kind kind) {
    switch (kind) {
        case NodeStoreFailure::Kind::unexpectedResponseCode: return "unexpected response code";
        case NodeStoreFailure::Kind::notAuthorized: return "not authorized";
        case NodeStoreFailure::Kind::invalidNodeParameter: return "invalid node parameter";
        case NodeStoreFailure::Kind::invalidResponseJSON: return "invalid node in response";
        case NodeStoreFailure::Kind::missingResponseJSON: return "no node in response";
        case NodeStoreFailure::Kind::timedoutWaiting: return "timed out waiting";
    }
    return "unknown";
}

}  // namespace

std::string describe(const NodeStoreError& error) {
    if (const auto* queueError = std::get_if<TQError>(&error)) {
        return fmt::format("{} (domain {}, code {})", description(queueError->type()), queueError->domain(),
                           queueError->code());
    }
    const auto& failure = std::get<NodeStoreFailure>(error);
    // The code follows the kind's phrase: kind unexpectedResponseCode with code 200 gives
    // "unexpected response code 200".
    if (failure.responseCode) return fmt::format("{} {}", kindText(failure.kind), *failure.responseCode);
    return std::string(kindText(failure.kind));
}

bool isTimeout(const NodeStoreError& error) {
    const auto* failure = std::get_if<NodeStoreFailure>(&error);
    return failure && failure->kind == NodeStoreFailure::Kind::timedoutWaiting;
}

}  // namespace tolvane
