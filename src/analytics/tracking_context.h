#pragma once
// The kinds of context entity an analytics event carries, one schema each.
// A raw value is the schema's full reference: the scheme word, a colon and
// the schema path.

#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

enum class TrackingContext { app, collection, device, image, node, screen, testing, user };

// The scheme word of self-describing JSON references of this tracker.
inline constexpr std::string_view kSchemaScheme = "tnschema";

// E.g. "tnschema:com.tolvane/app/jsonschema/1-0-0".
std::string rawValue(TrackingContext context);
// The kind whose raw value is `raw`; none for any other text.
std::optional<TrackingContext> trackingContextFromRawValue(std::string_view raw);

}  // namespace tolvane
