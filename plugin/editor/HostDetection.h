#pragma once

#include "melody/midi/DawLibraryLocation.h"

#include <juce_audio_processors/juce_audio_processors.h>

// Which DAW's library folder an exported clip goes to.
namespace tavo::melody
{
// The library family of a host as JUCE identifies it: every Ableton Live,
// Logic, every Cubase (not Nuendo), FL Studio and Studio One; any other host,
// and one JUCE does not recognise, is `unknown`.
DawBrowserHost dawBrowserHostForHostType (juce::PluginHostType::HostType hostType) noexcept;

// The family of the host this process runs in.
DawBrowserHost detectDawBrowserHost();
} // namespace tavo::melody
