#pragma once

#include <juce_core/juce_core.h>

// Hands URLs and folders to the desktop's opener (xdg-open) on Linux.
//
// The opener is started directly, never through a shell, so no character of a
// URL or a file name can change the command: each arrives as one argument.
// It runs detached (its own session, standard streams on /dev/null, no
// inherited descriptors) and is never waited for; nothing is left to reap.
// Message thread or any other; none of these block on the opened program.
namespace tavo::melody
{
// Whether a URL may be handed to the default browser: an https URL with a
// host, or an http URL whose host is this machine's loopback (127.0.0.1,
// localhost or [::1]). Anything else, and any URL holding spaces or control
// characters, is refused.
bool isBrowserUrlAllowed (const juce::String& url);

// Opens an allowed URL in the user's default browser. False when the URL is
// refused or the opener could not be started.
bool openUrlInDefaultBrowser (const juce::String& url);

// Shows a file in the file manager by opening the folder that holds it (a
// folder itself is opened). False when that folder does not exist or the
// opener could not be started.
bool revealFileInFileManager (const juce::File& file);
} // namespace tavo::melody
