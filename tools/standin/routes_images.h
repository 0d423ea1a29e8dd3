#pragma once
// The stand-in's pictures (any host of the stand-in, and "localhost" for a
// host outside the service's domain; no signature needed):
//   /standin/image/<name>.png   200, image/png: a 1x1 PNG (the same bytes for every name)
//   /standin/image/missing.png  404 with an HTML page
//   /standin/image/page.png     200 with an HTML page (not a picture)

#include <string>

namespace tolvane::standin {

// The bytes every picture route sends.
const std::string& standinPNG();

}  // namespace tolvane::standin
