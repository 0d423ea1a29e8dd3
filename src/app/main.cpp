// Entry point. Brings up the core services and reports what it found.

#include <cstdio>

#include "platform/app_paths.h"
#include "platform/bundle_info.h"
#include "platform/main_queue.h"

int main() {
    using namespace tolvane;
    mainQueue().adoptCurrentThread();
    const auto& bundle = mainBundle();
    std::printf("%s %s (%s)\n", bundle.executableName().c_str(), bundle.shortVersion().c_str(), bundle.build().c_str());
    std::printf("Data folder: %s\n", appDataDir().c_str());
    std::printf("Core services are ready; the window is not built yet.\n");
    return 0;
}
