#pragma once

#include "melody/account/AccountSession.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <mutex>

// The account session store's parts that its tests reach.
namespace tavo::melody::detail
{
inline constexpr const char* ownAccountSessionService = "com.tavorecords.tavomelody.account.v1";
inline constexpr const char* siblingAccountSessionService = "com.tavorecords.tavosynth.auth.v2";
inline constexpr const char* accountSessionItemAccount = "auth_state";
inline constexpr const char* accountRefreshLockName = "com.tavorecords.tavomelody.account.refresh.v1";
inline constexpr const char* accountRefreshPath = "/api/v1/auth/refresh";
inline constexpr const char* tavoSynthKeychainSwitch = "TAVO_MELODY_DISABLE_TAVO_SYNTH_KEYCHAIN";
inline constexpr std::chrono::seconds accountRefreshMutexWait { 5 };

// The process-wide half of the write lock (created on first use).
std::timed_mutex& accountRefreshProcessMutex();

// The folder of the user's lock files that the write lock's second half lives in.
juce::File accountRefreshLockFolder();

// The keychain services the store uses for the own item and the sibling
// product's login (the fixed ones unless a test named others).
juce::String ownAccountSessionItemService();
juce::String siblingAccountSessionItemService();

// Points the store at other keychain services for this process (empty texts
// go back to the fixed ones), so tests running side by side in one keyring
// never share an item. Only tests call this.
void setAccountSessionItemsForTesting (const juce::String& ownService, const juce::String& siblingService);

// The session a text from the own item describes: parseTavoAccountSessionJson,
// with the own source when the stored object carries no "source" text.
TavoAccountSession ownAccountSessionFromText (const juce::String& text);

// The rotation id a renewal sends: `stored` trimmed when it is a dashed UUID
// (any case) other than the nil one, else a new random one.
juce::String rotationIdFor (const juce::String& stored);

// Writes the stored form of `session` to the own item; the caller holds the
// write lock.
bool persistMelodyOwnedAccountSessionUnlocked (const TavoAccountSession& session);
} // namespace tavo::melody::detail
