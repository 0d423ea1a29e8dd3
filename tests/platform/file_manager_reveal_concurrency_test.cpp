// The file manager asked over the session bus: a stand-in
// org.freedesktop.FileManager1 on a thread of its own answers ShowItems.

#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/file_manager_reveal.h"

namespace tolvane {
namespace {

// Filled by showItems on the server thread and read by the test after join; the mutex guards both
// sides.
struct FakeFileManager {
    std::mutex mutex;
    std::vector<std::string> uris;
    std::string startupId;
};

// Reads the string array and the startup string of a ShowItems call, copies them into the fake
// under its lock, frees the array sd_bus_message_read_strv allocated, and sends an empty reply; a
// call whose arguments do not read gets -EINVAL.
int showItems(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* fake = static_cast<FakeFileManager*>(userdata);
    char** uris = nullptr;
    const char* startup = nullptr;
    if (sd_bus_message_read_strv(message, &uris) < 0) return -EINVAL;
    if (sd_bus_message_read(message, "s", &startup) < 0) return -EINVAL;
    {
        std::lock_guard lock(fake->mutex);
        for (char** each = uris; each && *each; ++each) fake->uris.emplace_back(*each);
        fake->startupId = startup ? startup : "";
    }
    for (char** each = uris; each && *each; ++each) free(*each);
    free(uris);
    return sd_bus_reply_method_return(message, "");
}

// ShowItems takes an array of strings and one string and returns nothing; the unprivileged flag
// lets any caller on the bus invoke it.
const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("ShowItems", "as" "s", "", showItems, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

TEST(FileManagerRevealConcurrencyTest, TheFileManagerIsAskedToShowTheItem) {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
        GTEST_SKIP() << "no session bus (run the tests inside dbus-run-session)";
    }
    sd_bus* bus = nullptr;
    ASSERT_GE(sd_bus_open_user(&bus), 0);
    FakeFileManager fake;
    sd_bus_slot* slot = nullptr;
    ASSERT_GE(sd_bus_add_object_vtable(bus, &slot, "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                                       kVtable, &fake),
              0);
    // The name is requested with no flags, so the request fails rather than queues when another
    // process owns it, and the test skips instead of answering in its place.
    if (sd_bus_request_name(bus, "org.freedesktop.FileManager1", 0) < 0) {
        sd_bus_slot_unref(slot);
        sd_bus_flush_close_unref(bus);
        GTEST_SKIP() << "a file manager already owns the name on this bus";
    }
    std::atomic<bool> stop{false};
    // Dispatches messages while any are ready and otherwise waits at most 50 ms (50'000
    // microseconds), so a set stop flag is seen within one wait.
    std::thread server([&] {
        while (!stop) {
            const int processed = sd_bus_process(bus, nullptr);
            if (processed < 0) break;
            if (processed == 0) sd_bus_wait(bus, 50'000);
        }
    });

    RevealOptions options;
    // With an opener that cannot run, no fallback can succeed, so shownInFileManager can only come
    // from the bus call.
    options.opener = "/nonexistent/opener";  // must not be needed
    EXPECT_EQ(revealInFileManager("/home/ann/My Photos/Trip", options), RevealOutcome::shownInFileManager);
    stop = true;
    server.join();
    {
        std::lock_guard lock(fake.mutex);
        // The space in the folder name reaches the service as %20 inside a single file URI, and
        // the startup id is sent empty.
        EXPECT_EQ(fake.uris, (std::vector<std::string>{"file:///home/ann/My%20Photos/Trip"}));
        EXPECT_EQ(fake.startupId, "");
    }
    sd_bus_slot_unref(slot);
    sd_bus_flush_close_unref(bus);
}

}  // namespace
}  // namespace tolvane
