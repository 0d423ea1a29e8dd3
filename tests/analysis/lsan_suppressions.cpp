// The text engine keeps the dictionaries it loads in a cache of its own
// library, cleaned up among the process's static destructors. The analysis
// manager's last worker can still be letting the engines go at that moment
// (a manager released on its own worker lets that thread finish rather than
// join it), and the dictionaries it held then read as leaked. Not a leak of
// ours: the memory lives as long as the process either way.
extern "C" const char* __lsan_default_suppressions() { return "leak:libtesseract.so\n"; }
