#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <stop_token>

namespace tavo::melody::detail
{
inline constexpr const char* credentialProbeFileName = "TavoMelodyCredentialProbe";
// The tool's own limit on a secret, and the most a read takes from it.
inline constexpr std::size_t maxCredentialSecretBytes = 65536;

// The path `dladdr` reported for a module, made absolute: resolved through
// the file system when it exists; a bare program name (the main program
// found through PATH) is this process's executable; otherwise taken relative
// to the working folder.
juce::File absoluteModuleFile (const char* reportedPath);

// The first of the three candidate places beside a module that holds an
// executable file of the tool; the empty file when none does.
juce::File locateCredentialProbeNear (const juce::File& moduleFile);

// The three operations with an explicit tool, as the public ones run them
// with the located tool.
juce::String loadGenericPasswordWithProbe (const juce::File& probe,
                                          const juce::String& service,
                                          const juce::String& account,
                                          int timeoutMs,
                                          std::stop_token stopToken);
bool deleteGenericPasswordWithProbe (const juce::File& probe,
                                     const juce::String& service,
                                     const juce::String& account,
                                     int timeoutMs);
bool saveGenericPasswordWithProbe (const juce::File& probe,
                                   const juce::String& service,
                                   const juce::String& account,
                                   const juce::String& secret,
                                   int timeoutMs);
} // namespace tavo::melody::detail
