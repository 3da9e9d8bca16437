#pragma once

#include <juce_core/juce_core.h>

#include <stop_token>

// The plug-in's side of the credential probe tool: every keychain item is
// read, written and deleted by starting TavoMelodyCredentialProbe (shipped in
// the plug-in's bundle) as a child process under a hard time limit. A secret
// travels only on a pipe to the tool's standard input, never on its command
// line. Every failure (no tool, refused argument, missing item, time-out,
// crash) reads as the empty string or false; nothing is logged or shown.
namespace tavo::melody
{
// The bound every caller passes to the operations below.
inline constexpr int credentialProbeTimeoutMs = 5000;

// The tool beside the plug-in's own module: next to it, in its parent folder,
// or in the parent's "Resources" folder. Searched once per process; the empty
// file when it is in none of them.
juce::File findTavoCredentialProbeExecutable();

// The item's secret, trimmed; empty on any failure, and when the tool's
// output is not well-formed UTF-8. A stop request ends the wait at once (the
// tool is killed).
juce::String loadMacKeychainGenericPasswordBounded (const juce::String& service,
                                                   const juce::String& account,
                                                   int timeoutMs,
                                                   std::stop_token stopToken);

// True when the tool finished in time with exit code 0; a missing item counts
// as deleted.
bool deleteMacKeychainGenericPasswordBounded (const juce::String& service, const juce::String& account, int timeoutMs);

// True when the whole trimmed secret (at most 65,536 UTF-8 bytes) reached the
// tool and it exited normally with code 0 in time. A secret that does not
// arrive whole is never stored in part.
bool saveMacKeychainGenericPasswordBounded (const juce::String& service,
                                           const juce::String& account,
                                           const juce::String& secret,
                                           int timeoutMs);
} // namespace tavo::melody
