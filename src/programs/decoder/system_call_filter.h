#pragma once
// What the picture worker may ask of the kernel once its limits are set and
// before it reads a file: no new privileges (PR_SET_NO_NEW_PRIVS) and a
// system-call filter (seccomp, through libseccomp) that allows what its
// decoders need (reading what is open, memory, threads and their names, the
// clock, its socket and its pixel memory), refuses opening or looking up
// any path (EACCES: the file to read comes open from the application) and
// setting its limits (EPERM), and ends the worker at any other call. A
// decoder taken over by a crafted file cannot read another file, give
// itself more processor time, open a socket (to the session bus, the
// network), start a program or signal another process: its worker dies, or
// its call fails.

namespace tolvane::decoder {

// Installs the filter for this process and every thread it starts later;
// false (errno set) when the kernel refused it.
bool restrictSystemCalls();

}  // namespace tolvane::decoder
