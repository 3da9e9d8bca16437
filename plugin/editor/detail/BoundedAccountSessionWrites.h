#pragma once

#include "melody/account/AccountSession.h"

#include <chrono>

namespace tavo::melody::detail
{
// The editor's writes of the plug-in's own stored account session, under the
// account session write lock like persistMelodyOwnedAccountSession and
// deleteMelodyOwnedAccountSession, but waiting at most `lockWait` for each
// half of the lock (the process-wide mutex, then the lock shared by the
// user's processes). Sign-out runs on the message thread, and closing the
// editor waits for a connect task that stores a session, so neither may wait
// on another process without limit. False when a lock was not obtained in
// time or the keychain call (itself bounded) failed.
bool persistMelodyOwnedAccountSessionWithin (const TavoAccountSession& session, std::chrono::milliseconds lockWait);
bool deleteMelodyOwnedAccountSessionWithin (std::chrono::milliseconds lockWait);

inline constexpr std::chrono::milliseconds accountSessionLockWait { 5000 };
} // namespace tavo::melody::detail
