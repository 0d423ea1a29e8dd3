#pragma once
// The background session's table of upload tasks, keyed by the session's
// task identifier. Reads share a lock, changes take it alone.
//
// A new task is checked against the recorded ones and recorded in one
// step (`addEntryUnlessDuplicate`): two equal uploads asked for at the same
// moment on two threads cannot both pass the check.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "client/session_manager.h"

namespace tolvane {

struct UploadTaskEntry {
    std::shared_ptr<TNSessionTask> urlTask;
    // The request the task was made from; none for a task found in the session.
    std::optional<URLRequest> originalRequest;
};

// Whether two requests would put the same thing on the wire.
bool sameRequest(const URLRequest& a, const URLRequest& b);

class UploadTaskEntries {
public:
    enum class Message { cancel, suspend, resume };

    // The entry of the task; a new one (logged) when there was none.
    UploadTaskEntry addEntry(const std::shared_ptr<TNSessionTask>& task,
                             std::optional<URLRequest> originalRequest = std::nullopt);
    std::vector<UploadTaskEntry> addEntries(const std::vector<std::shared_ptr<TNSessionTask>>& tasks);
    // Under one exclusive lock: when an entry's original request equals
    // `request`, nothing is made and nullptr comes back; otherwise
    // `makeTask` runs and its task (if any) is recorded.
    std::shared_ptr<TNSessionTask> addEntryUnlessDuplicate(
        const URLRequest& request, const std::function<std::shared_ptr<TNSessionTask>()>& makeTask, bool& duplicate);
    std::optional<UploadTaskEntry> entry(const std::shared_ptr<TNSessionTask>& task) const;
    std::optional<UploadTaskEntry> removeEntry(const std::shared_ptr<TNSessionTask>& task);
    std::vector<UploadTaskEntry> allEntries() const;
    std::size_t count() const;
    // Cancels every task whose description is `identifier` (an empty
    // description never matches).
    void cancelTasks(const std::string& identifier);
    void forEachTask(Message message);

private:
    UploadTaskEntry insertLocked(const std::shared_ptr<TNSessionTask>& task, std::optional<URLRequest> request);

    mutable std::shared_mutex mutex_;
    std::map<std::uint64_t, UploadTaskEntry> entries_;
};

}  // namespace tolvane
