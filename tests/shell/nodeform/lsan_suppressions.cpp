// Leaks of the system's font configuration library, which caches the fonts it
// found for the life of the process; not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
