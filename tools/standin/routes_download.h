#pragma once
// The stand-in's download area: plain GETs, no signature needed.
//   /standin/download/file/<n>    200 with n bytes of downloadBody(n)
//   /standin/download/missing     404 with an HTML page
//   /standin/download/reset/<n>   promises n bytes, sends half, drops the connection
//   /standin/download/slow/<n>    n bytes, 1 KiB every 50 ms (cancel a download mid-body)
// Sizes above 64 MiB answer 400, except on
//   /standin/download/large/<n>   200 with n bytes of patternBytes() (any size; made as it goes out)

#include <cstddef>
#include <string>

namespace tolvane::standin {

// The bytes the file routes send: every size gets a prefix of one pattern,
// so a download cut short or shuffled never matches.
std::string downloadBody(std::size_t size);

}  // namespace tolvane::standin
