#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>

namespace tavo::melody
{
// Limits of a clip stored inside another document (the plug-in's saved
// state), in one place for the writer and the reader. The largest clip the
// workbench makes: 4 096 notes (8 192 events), 8 192 controller changes and
// 8 192 pitch bends from the gateway plus the expression resets of the clean-up
// (up to 137 per channel); an imported clip holds at most 20 000 events before
// the clean-up closes its notes and resets its expression. Both stay below the
// event bound.
inline constexpr std::size_t maxStoredClipBytes = 8 * 1024 * 1024;
inline constexpr std::size_t maxStoredClipEvents = 32768;     // the end-of-track event included
inline constexpr std::size_t maxStoredClipNoteOns = 4096;      // note-ons with a velocity above 0

// A clip as a one-track Standard MIDI File (format 1, 960 ticks per quarter
// note) for storing clips inside other documents: every event of the clip as
// it is, with a note-off added before each note-on of a key that still sounds
// (as juce::MidiMessageSequence::updateMatchedPairs adds them). An event that
// is not a whole, well-formed message (cut short, or a data byte of 0x80 or
// above) is left out. Empty when the clip cannot be stored: a gap between
// events above 0x0FFFFFFF ticks, or more events or note-ons than
// readMidiClipData accepts.
//
// Storing is a fixed point: for any clip c, x = readMidiClipData
// (writeMidiClipData (c)) gives readMidiClipData (writeMidiClipData (x)) == x
// and writeMidiClipData (x) == writeMidiClipData (c) when c holds only the
// kinds of events a clip keeps.
juce::MemoryBlock writeMidiClipData (const juce::MidiBuffer& clip);

// The one reader of stored clips: 1 byte to maxStoredClipBytes, a file that
// JUCE's reader accepts, exactly one track, at most maxStoredClipEvents events
// and maxStoredClipNoteOns note-ons with a velocity above 0, every kept tick
// within int range. The events come in the order the file import uses;
// notes, note-offs, polyphonic and channel pressure, pitch bends and
// controllers 1, 2, 11, 64, 66, 67 and 74 (the kinds a file import keeps) stay
// at their file ticks; everything else is dropped. Empty when refused.
std::optional<juce::MidiBuffer> readMidiClipData (const void* data, std::size_t size);
} // namespace tavo::melody
