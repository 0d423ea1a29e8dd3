// x265, which libheif encodes the tests' HEIC files with, keeps a few
// buffers for the process's life. That is not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
