/*
 * Maps each tracking context kind to its schema path, and builds or parses the full raw reference
 * made of kSchemaScheme, a colon and that path.
 */
#include "analytics/tracking_context.h"

#include <array>
#include <utility>

#include "analytics/trackable.h"

namespace tolvane {
namespace {

constexpr std::array<std::pair<TrackingContext, std::string_view>, 8> kPaths{{
    {TrackingContext::app, "com.tolvane/app/jsonschema/1-0-0"},
    {TrackingContext::collection, "com.tolvane/collection/jsonschema/1-0-0"},
    {TrackingContext::device, "com.tolvane/device/jsonschema/1-0-0"},
    {TrackingContext::image, "com.tolvane/image/jsonschema/1-0-1"},
    {TrackingContext::node, "com.tolvane/node/jsonschema/1-0-3"},
    {TrackingContext::screen, "com.tolvane/screen/jsonschema/1-0-0"},
    {TrackingContext::testing, "com.tolvane/testing/jsonschema/1-0-0"},
    {TrackingContext::user, "com.tolvane/user/jsonschema/1-0-0"},
}};

}  // namespace

std::string rawValue(TrackingContext context) {
    for (const auto& [kind, path] : kPaths) {
        // A linear search over the table; a kind with no entry yields an empty string.
        if (kind == context) return std::string(kSchemaScheme) + ":" + std::string(path);
    }
    return {};
}

std::optional<TrackingContext> trackingContextFromRawValue(std::string_view raw) {
    for (const auto& [kind, path] : kPaths) {
        // Parsing compares against each built raw value, so only the exact full reference matches;
        // for example, the bare path without the scheme gives none.
        if (rawValue(kind) == raw) return kind;
    }
    return std::nullopt;
}

// Any source other than system gives "User".
const char* rawValue(AnalyticsSource source) { return source == AnalyticsSource::system ? "System" : "User"; }

}  // namespace tolvane
