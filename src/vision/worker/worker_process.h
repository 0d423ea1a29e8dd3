#pragma once
// One picture worker: the tolvane-decoder helper in a process of its own,
// reached through a socket pair, writing pixels into a memory file (memfd)
// both map. The worker limits its own address space and its life's
// processor time (setrlimit, as the limits passed at its start say); this
// side sets each request's processor time (prlimit) and keeps the
// wall-clock deadline of each exchange with the given clock and kills the
// worker (SIGKILL) when it passes without the worker having worked
// meanwhile: on a busy machine an ordinary photo may take longer than a
// deadline in wall time while its decoder runs all along, and is given the
// time it needs (its processor limit still ends a decoder that loops). A
// worker that died, was killed or answered garbage is of no further use:
// the owner drops it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

#include "core/files/regular_file_reader.h"
#include "platform/clock.h"

namespace tolvane::vision::worker {

struct WorkerSettings {
    std::filesystem::path executable;
    // RLIMIT_AS of the worker (in a build with AddressSanitizer, whose
    // shadow memory fills the address space, a limit of its resident size).
    std::uint64_t addressSpaceBytes = 2ull << 30;
    // RLIMIT_CPU of each request (its soft limit, set from here before
    // each one: the worker cannot set its own), and of its whole life (at
    // least four requests').
    int cpuSecondsPerRequest = 15;
    int cpuSecondsPerWorker = 600;
    // The worker's environment ("NAME=value"); empty: the few variables of
    // this process's that a worker may see (worker_process.cpp), never a
    // secret or the session bus's address.
    std::vector<std::string> environment;
    // Work nobody waits for (the analysis): the worker lowers itself to
    // the background (platform/background_priority.h) before it reads any
    // file, and stays there.
    bool background = false;
};

class WorkerProcess {
public:
    // Starts the worker, once its program passes checkWorkerProgram
    // (worker_program_check.h), and waits for its first message until
    // `limit` passes; nothing, with the reason in `error`, when it cannot
    // start.
    static std::unique_ptr<WorkerProcess> start(const WorkerSettings& settings, Clock& clock,
                                                std::chrono::nanoseconds limit, std::string* error);
    // Kills and reaps the worker.
    ~WorkerProcess();
    // Kills the worker unless it ended already, reaps it and tells how it
    // ended (waitpid's status); the same again at later calls.
    int end();
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    // Sets the worker's processor limit for one request (from here: the
    // worker cannot set its limits), sends `request` with the descriptor
    // `file` (the file it is about, opened here: the worker opens no path;
    // -1: none) and waits for the reply until `limit` passes without
    // the worker using a share of it in processor time (worker_process.cpp
    // says how much): nothing when the worker ended, was killed at such a
    // deadline or sent nothing usable.
    // `sent` tells whether the request reached the worker at all (a worker
    // that died while idle never saw it).
    std::optional<std::string> exchange(const std::string& request, int file, Clock& clock,
                                        std::chrono::nanoseconds limit, bool* sent);

    // The shared memory as the worker left it: its whole current size,
    // which the worker can only grow (it is sealed against shrinking).
    // Mapped here until releasePixelMemory(): every page read through it
    // counts in this process's resident memory while it stays mapped.
    std::optional<std::span<const std::uint8_t>> pixelMemory();
    // Unmaps what pixelMemory() mapped: once a picture is copied out, its
    // pages are the worker's alone again (a full-size picture read once
    // would otherwise stay resident here as long as the worker lives).
    void releasePixelMemory() { unmap(); }
    // Gives the pages of the shared memory back to the system, in this
    // process and in the worker alike (its size stays; the next picture's
    // pages come back zeroed as the worker writes them). Only while no
    // request is under way: a picture not yet copied out would read zeros.
    void dropPixelMemory();
    std::uint64_t pixelMemoryBytes() const;

    pid_t processId() const { return pid_; }

private:
    WorkerProcess() = default;
    std::optional<std::string> receive(Clock& clock, std::chrono::nanoseconds limit);
    bool grantRequestProcessorTime();
    void unmap();

    pid_t pid_ = -1;
    int cpuSecondsPerRequest_ = 15;
    int cpuSecondsPerWorker_ = 600;
    int status_ = 0;
    UniqueFd socket_;
    UniqueFd memory_;
    void* mapping_ = nullptr;
    std::size_t mappedBytes_ = 0;
    struct Watch;
    std::shared_ptr<Watch> watch_;
};

// Where the helper is: in ../libexec/tolvane/ from the executable (as
// installed), else beside it (the build tree); in a build with tests or
// benches, whose programs lie elsewhere, the build tree's. Empty: none.
std::filesystem::path defaultWorkerExecutable();

}  // namespace tolvane::vision::worker
