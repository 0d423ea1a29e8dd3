// fontconfig keeps its caches for the process's life; Qt's font database
// loads them on first use; x265, which libheif encodes the tests' HEIC
// files with, keeps a few buffers. Neither is a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libx265.so\n"; }
