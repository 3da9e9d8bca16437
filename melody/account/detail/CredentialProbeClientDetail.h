#pragma once

#include "melody/common/BundledPrograms.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <stop_token>

namespace tavo::melody::detail
{
inline constexpr const char* credentialProbeFileName = "TavoMelodyCredentialProbe";
// The tool's own limit on a secret, and the most a read takes from it.
inline constexpr std::size_t maxCredentialSecretBytes = 65536;

// The tool beside a module, as locateProgramNear finds it.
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
