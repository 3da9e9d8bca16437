#include "melody/telemetry/OwnedAsyncWorker.h"

#include <exception>
#include <utility>

namespace tavo::melody
{
OwnedAsyncWorker::OwnedAsyncWorker (std::size_t maxQueuedTasks)
    : maxQueued (maxQueuedTasks)
{
}

OwnedAsyncWorker::~OwnedAsyncWorker()
{
    cancelAndWait();
}

bool OwnedAsyncWorker::post (Task task)
{
    if (! task)
        return false;

    // Returning false leaves `task` with the caller's frame: it is destroyed
    // after `lock` is released, so its destructor may post or lock freely.
    std::unique_lock lock (mutex);

    if (stopping || tasks.size() >= maxQueued)
        return false;

    if (! startThreadLocked())
        return false;

    tasks.push_back (std::move (task));
    taskAvailable.notify_one();
    return true;
}

// Starts the thread unless it runs already. A post is often made from a
// button handler inside the host: an exception escaping from there would end
// the host, so a thread that cannot be started refuses the task instead.
bool OwnedAsyncWorker::startThreadLocked()
{
    if (thread.has_value())
        return true;

    try
    {
        thread.emplace ([this] (std::stop_token stopToken) { runTasks (stopToken); });
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

void OwnedAsyncWorker::runTasks (std::stop_token stopToken)
{
    for (;;)
    {
        Task task;
        {
            std::unique_lock lock (mutex);
            taskAvailable.wait (lock, [&] { return stopping || stopToken.stop_requested() || ! tasks.empty(); });

            if (stopping || stopToken.stop_requested())
                return;

            task = std::move (tasks.front());
            tasks.pop_front();
        }

        try
        {
            task (stopToken);
        }
        catch (...)
        {
            // A failing task must not end the worker; its owner reports its
            // own failures through its result.
        }
    }
}

void OwnedAsyncWorker::cancelAndWait()
{
    std::deque<Task> discarded;
    {
        std::lock_guard lock (mutex);

        if (stopping)
            return;

        stopping = true;
        discarded.swap (tasks);

        if (thread.has_value())
            thread->request_stop();
    }

    taskAvailable.notify_all();

    // Destroyed outside the lock: a task's destructor may post to this worker
    // (and be refused) or take locks of its own.
    discarded.clear();

    if (thread.has_value() && thread->joinable())
        thread->join();
}
} // namespace tavo::melody
