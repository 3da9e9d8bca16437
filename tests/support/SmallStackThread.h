#pragma once

// Runs code on a thread with a small stack, as a plug-in host's worker may
// give: a reader that recurses once per nesting level of hostile input
// overflows it long before it would overflow the main thread's 8 MiB.
#include <pthread.h>

#include <cstddef>
#include <functional>
#include <stdexcept>

namespace tavo::melody::test
{
inline constexpr std::size_t smallWorkerStackBytes = 512 * 1024;

// Runs `body` on a new thread with `stackBytes` of stack and waits for it.
inline void runOnSmallStack (const std::function<void()>& body, std::size_t stackBytes = smallWorkerStackBytes)
{
    pthread_attr_t attributes;
    pthread_attr_init (&attributes);
    pthread_attr_setstacksize (&attributes, stackBytes);

    auto trampoline = [] (void* argument) -> void*
    {
        (*static_cast<const std::function<void()>*> (argument))();
        return nullptr;
    };

    pthread_t thread;
    const auto created = pthread_create (&thread, &attributes, trampoline, const_cast<std::function<void()>*> (&body));
    pthread_attr_destroy (&attributes);

    if (created != 0)
        throw std::runtime_error ("no thread with a small stack");

    pthread_join (thread, nullptr);
}
} // namespace tavo::melody::test
