// Qt's Wayland plugin leaves the compositor's globals (wl_compositor,
// wl_shm, xdg_output_manager and the like) to the process's end when the
// application object goes. That is not a leak of ours. The stacks are cut
// at libwayland-client, which has no frame pointers, so that library is
// named too.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt6WaylandClient.so\nleak:libwayland-client.so\n";
}
