#pragma once

#include "melody/account/AccountServiceHttp.h"
#include "melody/account/AccountSession.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdint>
#include <stop_token>

// The plug-in's own account session, kept as its stored JSON text in one
// keychain item (reached only through the credential probe tool), and the
// decision which login the gateway uses: the own session (checked, and
// renewed with its refresh token when the check fails) or the sibling
// product's login (read only, never renewed or written).
//
// Every change of the own item happens under the account session write lock:
// a process-wide mutex (waited for at most 5 s) and then a lock shared by the
// user's processes. A renewal stores its rotation id before the request
// leaves, so an interrupted renewal is retried with the same id. Nothing here
// throws or reports text; every operation blocks its thread.
namespace tavo::melody
{
// The own session as stored, never checked: not valid when there is no
// readable item. Whatever the own item holds counts as an own session: a
// stored object without a "source" of its own reads with the own source.
TavoAccountSession loadMelodyOwnedAccountSession (std::stop_token stop);

// Asks the account service whether `session` is still good (one device check
// with its token and device code). A verified session on success; the
// default record, without any request, for a session that is not valid or
// lacks a token or device code, and on any failure. Stores nothing.
// Callers pass an empty `originOverride` and an empty `transport`.
TavoAccountSession verifyMelodyAccountSession (const TavoAccountSession& session,
                                               const MelodyAccountTransport& transport,
                                               const juce::String& originOverride,
                                               std::stop_token stop);

// Stores `session` in the own item under the write lock. False when the lock
// was not obtained or the write failed.
bool persistMelodyOwnedAccountSession (const TavoAccountSession& session);

// Signs out: deletes the own item under the write lock (a missing item counts
// as deleted). False when the lock was not obtained or the delete failed. The
// sibling product's item is never touched.
bool deleteMelodyOwnedAccountSession();

// The same two, waiting at most `lockWait` for each half of the write lock
// (the process-wide mutex, then the lock of the user's processes), for
// callers that must not wait on another process without limit: a sign-out on
// the message thread, or a task that closing the editor waits for (its stop
// request ends the wait at once, and nothing is stored then).
bool persistMelodyOwnedAccountSession (const TavoAccountSession& session, std::chrono::milliseconds lockWait,
                                       std::stop_token stop = {});
bool deleteMelodyOwnedAccountSession (std::chrono::milliseconds lockWait);

// The login to use at `nowMs` (epoch milliseconds); the caller tests it with
// isUsableForGateway. Checks the own session, renews it once when the check
// fails and it has a refresh token, and falls back to the sibling product's
// login (checked, never renewed) when the own one is not usable. A stop
// request also ends the wait for the write lock: nothing is renewed then.
TavoAccountSession loadUsableTavoAccountSession (std::int64_t nowMs,
                                                std::stop_token stop,
                                                const MelodyAccountTransport& transport);

// True when TAVO_MELODY_DISABLE_TAVO_SYNTH_KEYCHAIN, trimmed and lower-cased,
// is "1", "true", "yes" or "on": the sibling product's login is not read, and
// the gateway configuration does not ask for an account session at all.
bool isTavoSynthKeychainDisabled();
} // namespace tavo::melody
