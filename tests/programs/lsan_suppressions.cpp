// Qt's Wayland plugin leaves the compositor's globals (wl_compositor,
// wl_shm, xdg_output_manager and the like) to the process's end when the
// application object goes. That is not a leak of ours. The stacks are cut
// at libwayland-client, which has no frame pointers, so that library is
// named too. libatspi, the accessibility bus's client the tests read the
// window through, keeps its connection, its objects and GLib's types for
// the whole process, by design. Mesa's EGL and GL driver, which Qt's
// Wayland plugin loads as in a user's window, keep a few bytes to the end;
// the application keeps them loaded until then, so the report names them.
// Fontconfig's configuration and font patterns, which Qt's font database
// loads on a thread of its own, are the library's until the process ends;
// a window ended by a signal while they load leaves them in the report.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6WaylandClient.so\nleak:libwayland-client.so\n"
           "leak:libatspi.so\nleak:libgobject-2.0.so\nleak:libglib-2.0.so\nleak:libdbus-1.so\n"
           "leak:_dri.so\nleak:libgallium\nleak:libEGL_mesa.so\nleak:libglapi.so\nleak:libfontconfig.so\n";
}
