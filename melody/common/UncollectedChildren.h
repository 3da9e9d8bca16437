#pragma once

#include "melody/common/PosixFiles.h"

#include <chrono>

namespace tavo::melody
{
// Killed children that had not ended within their grace, kept by their
// pidfds until they can be collected: by the next child's start and, for
// the last time, when this library is unloaded (or the process ends). No
// thread waits for them, so nothing of ours runs after the library is gone.

// Keeps the child that `pidfd` names until it has ended. Without memory for
// it the child stays a zombie until someone collects this process's children.
void keepUncollectedChild (FileDescriptor pidfd) noexcept;

// Collects each kept child that has ended and forgets each that someone else
// collected; waits up to `wait` for the others to end.
void collectEndedChildren (std::chrono::milliseconds wait = std::chrono::milliseconds (0)) noexcept;
} // namespace tavo::melody
