#pragma once
// Faults the tests of the workers' pool ask for by a file's name, in a
// build with tests and only with TOLVANE_PICTURE_WORKER_TEST_FAULTS=1 in
// the worker's environment: "*.worker-crash" aborts, "*.worker-loop"
// spins for ever, "*.worker-allocate" takes memory without end,
// "*.worker-hang" waits for ever using no processor time,
// "*.worker-slow.<ext>" works for 600 ms of its own processor time before
// it reads the picture (a photo on a busy machine), "*.worker-socket" opens
// a socket (as a decoder taken over to reach the session bus would),
// "*.worker-socket-once.<ext>" does so only in the first worker it is handed to
// (as a call the filter misses, met once), and
// "*.worker-lie.<ext>" answers its decoded picture as one of 20000 x 20000,
// its pixel memory grown to match, and "*.worker-escape.<ext>", once its
// picture is read, tries to open other files and to raise its processor
// limit, answering an error that says, a line each, what was refused and
// what was done. Otherwise nothing.

#include <filesystem>

#include "vision/worker/worker_protocol.h"

namespace tolvane::decoder {

class TestFaults {
public:
    // Read once, before the system-call filter.
    static TestFaults fromEnvironment();
    // Before the request is served (`handed`: the file's descriptor), and
    // on its reply.
    void actBefore(const std::filesystem::path& file, int handed) const;
    void actAfter(const std::filesystem::path& file, vision::worker::WorkerReply& reply) const;

private:
    bool enabled_ = false;
    int application_ = -1;  // the process that started the worker
};

}  // namespace tolvane::decoder
