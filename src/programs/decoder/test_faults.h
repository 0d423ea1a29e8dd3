#pragma once
// Faults the tests of the workers' pool ask for by a file's name, in a
// build with tests and only with TOLVANE_PICTURE_WORKER_TEST_FAULTS=1 in
// the worker's environment: "*.worker-crash" aborts, "*.worker-loop" spins
// for ever, "*.worker-allocate" takes memory without end, "*.worker-hang"
// waits for ever using no processor time, and "*.worker-slow.<ext>" works
// for 600 ms of its own processor time before it reads the picture (a
// photo on a busy machine). Otherwise nothing.

#include <filesystem>

namespace tolvane::decoder {

void actOnTestFault(const std::filesystem::path& file);

}  // namespace tolvane::decoder
