#pragma once

namespace tavo::melody::detail
{
// The import dialog's file patterns: ".mid" and ".midi" in any case. JUCE's
// own file browser matches "*.mid" and "*.midi" ignoring case; the Linux
// chooser it hands the patterns to (zenity, matching like GTK's file filter)
// takes them as written and offers "SONG.MID" only through the per-letter
// classes, which JUCE's own browser in turn never matches.
inline constexpr const char* importMidiFilePatterns = "*.mid;*.midi;*.[mM][iI][dD];*.[mM][iI][dD][iI]";
} // namespace tavo::melody::detail
