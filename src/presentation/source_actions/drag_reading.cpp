#include "presentation/source_actions/drag_reading.h"

#include "platform/executor.h"
#include "platform/main_queue.h"

namespace tolvane {

namespace {

// Never destroyed: a stat that hangs on a dead mount must not hold up exit.
Executor& readingExecutor() {
    static auto* executor = new ConcurrentExecutor("DragReading", 2);
    return *executor;
}

}  // namespace

void DragReading::begin(std::vector<std::string> paths, Ready ready) {
    requireMainThread("DragReading::begin");
    const auto generation = ++generation_;
    items_.reset();
    std::weak_ptr<DragReading> weak = weak_from_this();
    readingExecutor().async([weak, generation, paths = std::move(paths), ready = std::move(ready)]() mutable {
        auto items = readDraggedItems(paths);
        mainQueue().async([weak, generation, items = std::move(items), ready = std::move(ready)]() mutable {
            auto self = weak.lock();
            if (!self || self->generation_ != generation) return;
            self->items_ = std::move(items);
            if (ready) ready(*self->items_);
        });
    });
}

void DragReading::read(std::vector<std::string> paths, Ready ready) {
    requireMainThread("DragReading::read");
    std::weak_ptr<DragReading> weak = weak_from_this();
    readingExecutor().async([weak, paths = std::move(paths), ready = std::move(ready)]() mutable {
        auto items = readDraggedItems(paths);
        mainQueue().async([weak, items = std::move(items), ready = std::move(ready)] {
            if (weak.lock() && ready) ready(items);
        });
    });
}

void DragReading::readFiles(std::vector<std::filesystem::path> paths, FilesReady ready) {
    readingExecutor().async([paths = std::move(paths), ready = std::move(ready)]() mutable {
        std::vector<std::string> names;
        names.reserve(paths.size());
        for (const auto& path : paths) names.push_back(path.native());
        auto items = readDraggedItems(names);
        std::vector<std::filesystem::path> files;
        files.reserve(items.files.size());
        while (!items.files.empty()) files.push_back(std::move(items.files.extract(items.files.begin()).value()));
        mainQueue().async([files = std::move(files), skipped = std::move(items.skipped),
                           ready = std::move(ready)]() mutable {
            if (ready) ready(std::move(files), std::move(skipped));
        });
        // Freed once the files are on their way, not before (freeing what
        // another thread made is slow).
        std::vector<std::filesystem::path>().swap(paths);
    });
}

void DragReading::end() {
    requireMainThread("DragReading::end");
    ++generation_;
    items_.reset();
}

}  // namespace tolvane
