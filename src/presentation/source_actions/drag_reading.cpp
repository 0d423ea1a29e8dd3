/*
 * Reads dragged paths on a two-thread executor and hands the result to the main queue. begin()
 * tags each reading with a generation; a later begin() or end() raises it, so a reading that ends
 * late is dropped. read() keeps no items and only checks that the object still exists.
 * checkFiles() does the same reading on the caller's thread.
 */
#include "presentation/source_actions/drag_reading.h"

#include <iterator>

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
    // Cleared at once, so items() is empty until this drag's reading arrives.
    items_.reset();
    std::weak_ptr<DragReading> weak = weak_from_this();
    readingExecutor().async([weak, generation, paths = std::move(paths), ready = std::move(ready)]() mutable {
        auto items = readDraggedItems(paths);
        mainQueue().async([weak, generation, items = std::move(items), ready = std::move(ready)]() mutable {
            auto self = weak.lock();
            // Dropped when the object is gone or another begin() or end() ran since this reading
            // started.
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

std::vector<std::filesystem::path> DragReading::checkFiles(const std::vector<std::string>& paths,
                                                           std::vector<SkippedDragItem>& skipped) {
    // The limit of a drag is the caller's to apply, to the whole choice.
    auto items = readDraggedItems(paths, paths.size());
    skipped.insert(skipped.end(), std::make_move_iterator(items.skipped.begin()),
                   std::make_move_iterator(items.skipped.end()));
    std::vector<std::filesystem::path> files;
    files.reserve(items.files.size());
    while (!items.files.empty()) files.push_back(std::move(items.files.extract(items.files.begin()).value()));
    return files;
}

void DragReading::end() {
    requireMainThread("DragReading::end");
    ++generation_;
    items_.reset();
}

}  // namespace tolvane
