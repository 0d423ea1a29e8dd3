// fontconfig keeps its caches for the process's life; Qt's font database
// loads them on first use. That is not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
