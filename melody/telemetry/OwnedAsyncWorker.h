#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace tavo::melody
{
// One background thread, started by the first accepted task, that runs tasks
// one at a time in the order they were accepted. The owner bounds how many
// tasks may wait; a task that does not fit, or that arrives once the worker is
// cancelled, is refused at once. Every task gets the thread's stop token, which
// reports a stop request once cancelAndWait (or the destructor) runs.
class OwnedAsyncWorker
{
public:
    using Task = std::function<void (std::stop_token)>;

    // `maxQueued` counts waiting tasks only, not the one being run. No thread
    // is started here.
    explicit OwnedAsyncWorker (std::size_t maxQueued);

    // Cancels and waits (see cancelAndWait).
    ~OwnedAsyncWorker();

    OwnedAsyncWorker (const OwnedAsyncWorker&) = delete;
    OwnedAsyncWorker& operator= (const OwnedAsyncWorker&) = delete;
    OwnedAsyncWorker (OwnedAsyncWorker&&) = delete;
    OwnedAsyncWorker& operator= (OwnedAsyncWorker&&) = delete;

    // True when the task was queued. False for an empty task, a cancelled
    // worker, a full queue, or a thread that could not be started (the next
    // accepted post tries again). A refused task is destroyed on the caller's
    // thread without running. Never throws for those reasons; callable from
    // any thread, including a task of this worker.
    bool post (Task task);

    // Discards the waiting tasks (destroyed unrun), asks the running task to
    // stop through its token and waits until the thread has ended. A second
    // call returns at once. Must not be called from a task of this worker.
    void cancelAndWait();

private:
    bool startThreadLocked();
    void runTasks (std::stop_token stopToken);

    const std::size_t maxQueued;
    std::mutex mutex;
    std::condition_variable taskAvailable;
    std::deque<Task> tasks;
    std::optional<std::jthread> thread;
    bool stopping = false;
};
} // namespace tavo::melody
