#pragma once
// Random (version 4) UUIDs in the usual text form: 36 characters, upper-case
// hexadecimal digits in groups 8-4-4-4-12 joined by hyphens. They name
// installations, upload snapshots and OAuth nonces, so they come from the
// kernel's random source (getrandom, fetched a block at a time per thread and
// thrown away in a forked child; libuuid should it fail) and making one
// never fails.

#include <string>

namespace tolvane {

std::string makeRandomUUIDString();

}  // namespace tolvane
