// fontconfig keeps its caches for the process's life; Qt's font database
// loads them on first use. Qt's Wayland plugin leaves the compositor's
// globals to the process's end (the stacks stop at libwayland-client, which
// has no frame pointers). x265, which libheif encodes the screenshots'
// HEIC with, keeps a few buffers. Mesa's EGL and GL driver, which Qt's
// Wayland plugin loads, keep a few bytes to the end (the program keeps the
// driver loaded so the report names it). None is a leak of ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libQt6WaylandClient.so\nleak:libwayland-client.so\nleak:libx265.so\n"
           "leak:_dri.so\nleak:libgallium\nleak:libEGL_mesa.so\nleak:libglapi.so\n";
}
