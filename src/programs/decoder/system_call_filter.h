#pragma once
// What the picture worker may ask of the kernel once its limits are set and
// before it reads a file: no new privileges (PR_SET_NO_NEW_PRIVS) and a
// system-call filter (seccomp, through libseccomp) that allows what its
// decoders need (reading files, memory, threads, the clock, its socket and
// its pixel memory) and ends the worker at any other call. A decoder taken
// over by a crafted file cannot open a socket (to the session bus, the
// network), write or create a file, start a program or signal another
// process: its worker dies, and the application sees a dead worker.

namespace tolvane::decoder {

// Installs the filter for this process and every thread it starts later;
// false (errno set) when the kernel refused it.
bool restrictSystemCalls();

}  // namespace tolvane::decoder
