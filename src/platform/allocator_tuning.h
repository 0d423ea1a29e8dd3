#pragma once
// Process-wide settings of the C library's allocator for a program that
// moves many small HTTP exchanges on several threads.

namespace tolvane {

// Lets each allocation arena keep up to 2 MiB of freed memory for reuse, and
// serves blocks below 1 MiB from the arenas. glibc's defaults hand memory
// back to the kernel as soon as 128 KiB lie free at an arena's top; libcurl
// frees its transfer buffer at the end of every exchange, so with the
// defaults each request gave pages back and faulted them in again: about a
// third of the request queue's CPU. Called once per process (more calls do
// nothing); the URL session calls it when the first one is made.
void keepFreedMemoryForReuse();

}  // namespace tolvane
