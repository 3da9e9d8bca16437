#pragma once

#include <juce_core/juce_core.h>

namespace tavo::melody::detail
{
// The opener program found on PATH (an executable file named "xdg-open");
// empty when there is none.
juce::File findDesktopOpener();

// Starts the opener with one argument, detached. False when no opener is
// found or the start failed.
bool launchDesktopOpener (const juce::String& argument);
} // namespace tavo::melody::detail
