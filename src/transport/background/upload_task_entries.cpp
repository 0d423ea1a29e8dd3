/*
 * Keeps the table of upload tasks keyed by task identifier, each with the request it was made from
 * when that is known. Reads take a shared lock and changes an exclusive one.
 * addEntryUnlessDuplicate checks for an equal request, then makes and records the task under one
 * exclusive lock, so two equal requests cannot both get a task. Calls on many tasks copy them out
 * under the lock and act on them after it is released.
 */
#include "transport/background/upload_task_entries.h"

#include <mutex>

#include "core/logging/tn_logger.h"
#include "transport/upload/upload_errors.h"

namespace tolvane {

// Only these seven fields are compared; two requests are equal when all of them match.
bool sameRequest(const URLRequest& a, const URLRequest& b) {
    return a.url == b.url && a.httpMethod == b.httpMethod && a.headers == b.headers && a.httpBody == b.httpBody &&
           a.httpBodyFile == b.httpBodyFile && a.timeoutInterval == b.timeoutInterval &&
           a.totalTimeoutInterval == b.totalTimeoutInterval;
}

// The caller must hold the exclusive lock. An identifier already present returns the stored entry
// unchanged, so the request passed in is dropped and nothing is logged.
UploadTaskEntry UploadTaskEntries::insertLocked(const std::shared_ptr<TNSessionTask>& task,
                                                std::optional<URLRequest> request) {
    auto found = entries_.find(task->taskIdentifier());
    if (found != entries_.end()) return found->second;
    UploadTaskEntry entry{task, std::move(request)};
    entries_.emplace(task->taskIdentifier(), entry);
    TNLogger::shared().notice(UploadLogging::uploadSessionManager, "Added upload task entry: {}, id: {}, count: {}",
                              task->taskDescription(), task->taskIdentifier(), entries_.size());
    return entry;
}

UploadTaskEntry UploadTaskEntries::addEntry(const std::shared_ptr<TNSessionTask>& task,
                                            std::optional<URLRequest> originalRequest) {
    std::unique_lock lock(mutex_);
    return insertLocked(task, std::move(originalRequest));
}

// Entries added here carry no request, so addEntryUnlessDuplicate never treats them as duplicates.
std::vector<UploadTaskEntry> UploadTaskEntries::addEntries(const std::vector<std::shared_ptr<TNSessionTask>>& tasks) {
    std::unique_lock lock(mutex_);
    std::vector<UploadTaskEntry> added;
    for (const auto& task : tasks) added.push_back(insertLocked(task, std::nullopt));
    return added;
}

std::shared_ptr<TNSessionTask> UploadTaskEntries::addEntryUnlessDuplicate(
    const URLRequest& request, const std::function<std::shared_ptr<TNSessionTask>()>& makeTask, bool& duplicate) {
    std::unique_lock lock(mutex_);
    duplicate = false;
    // Entries without a request are skipped; the scan walks the whole table for each new upload.
    for (const auto& [identifier, entry] : entries_) {
        if (entry.originalRequest && sameRequest(*entry.originalRequest, request)) {
            duplicate = true;
            return nullptr;
        }
    }
    // makeTask runs while the exclusive lock is held, so calling back into this table from it
    // would try to take the lock again. A null task records nothing and returns null, with
    // duplicate left false.
    auto task = makeTask();
    if (task) insertLocked(task, request);
    return task;
}

std::optional<UploadTaskEntry> UploadTaskEntries::entry(const std::shared_ptr<TNSessionTask>& task) const {
    std::shared_lock lock(mutex_);
    auto found = entries_.find(task->taskIdentifier());
    if (found == entries_.end()) return std::nullopt;
    return found->second;
}

std::optional<UploadTaskEntry> UploadTaskEntries::removeEntry(const std::shared_ptr<TNSessionTask>& task) {
    std::optional<UploadTaskEntry> removed;
    std::size_t left = 0;
    {
        std::unique_lock lock(mutex_);
        auto found = entries_.find(task->taskIdentifier());
        if (found != entries_.end()) {
            removed = std::move(found->second);
            entries_.erase(found);
        }
        left = entries_.size();
    }
    // The log is written after the lock is released. A missing entry logs nil and id -1, and an
    // entry with an empty description also logs nil.
    const std::string description =
        removed && !removed->urlTask->taskDescription().empty() ? removed->urlTask->taskDescription() : "nil";
    const long long identifier = removed ? static_cast<long long>(removed->urlTask->taskIdentifier()) : -1;
    TNLogger::shared().debug(UploadLogging::uploadSessionManager, "Removed upload task entry: {}, id: {}, count: {}",
                             description, identifier, left);
    return removed;
}

std::vector<UploadTaskEntry> UploadTaskEntries::allEntries() const {
    std::shared_lock lock(mutex_);
    std::vector<UploadTaskEntry> all;
    for (const auto& [identifier, entry] : entries_) all.push_back(entry);
    return all;
}

std::size_t UploadTaskEntries::count() const {
    std::shared_lock lock(mutex_);
    return entries_.size();
}

void UploadTaskEntries::cancelTasks(const std::string& identifier) {
    std::vector<std::shared_ptr<TNSessionTask>> matching;
    {
        std::unique_lock lock(mutex_);
        for (const auto& [key, entry] : entries_) {
            const auto& description = entry.urlTask->taskDescription();
            // Matching is by task description, and an empty description never matches, so
            // cancelTasks with an empty identifier cancels nothing.
            if (!description.empty() && description == identifier) matching.push_back(entry.urlTask);
        }
    }
    for (const auto& task : matching) task->cancel();
}

void UploadTaskEntries::forEachTask(Message message) {
    std::vector<std::shared_ptr<TNSessionTask>> tasks;
    {
        std::unique_lock lock(mutex_);
        for (const auto& [key, entry] : entries_) tasks.push_back(entry.urlTask);
    }
    // The tasks were copied under the lock and the messages are sent without it, so each task's
    // reaction runs while the table is unlocked.
    for (const auto& task : tasks) {
        switch (message) {
            case Message::cancel: task->cancel(); break;
            case Message::suspend: task->suspend(); break;
            case Message::resume: task->resume(); break;
        }
    }
}

}  // namespace tolvane
