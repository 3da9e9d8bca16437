#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "melody/midi/detail/MidiFileScan.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The events a clip keeps in MIDI files, and the one-track file writer that
// the export and the stored-clip codec share.
namespace tavo::melody::detail
{
// The latest tick an imported clip may hold (and the longest articulation it
// may carry).
inline constexpr int maxClipTick = 15728640;

// Event kinds a clip keeps in files: notes, note-offs, polyphonic and channel
// pressure, pitch bends and controllers 1, 2, 11, 64, 66, 67 and 74. Data bytes
// must be below 0x80: JUCE's reader takes whatever follows a status byte, and
// such an event written out again would break the file for every other reader.
bool isKeptClipEvent (const std::uint8_t* bytes, int size) noexcept;

// Whether an event's bytes hold the whole, well-formed message their first
// bytes announce.
// Written into a track, a message cut short (JUCE 7's MidiBuffer::addEvent cuts
// meta events short) would take the following delta times and events for its
// own bytes and spoil the rest of the track.
bool isWholeMessage (const std::uint8_t* bytes, int size) noexcept;

bool isNoteOnBytes (const std::uint8_t* bytes, int size) noexcept;

struct TimedMessage
{
    int tick = 0;
    juce::MidiMessage message;
};

// A format 1 file with one track at 960 ticks per quarter note, from events
// given in add order (stably sorted by tick here), with a note-off added
// before every note-on that re-triggers a key still sounding. Empty when a
// delta time would not fit the file format, or when there would be more
// events (the end of track included) or note-ons than given.
juce::MemoryBlock writeOneTrackFile (std::vector<TimedMessage> events, std::optional<std::size_t> maxEvents = std::nullopt,
                                     std::optional<std::size_t> maxNoteOns = std::nullopt);

// A short event read from a file, on its clip tick.
struct ClipEvent
{
    int tick = 0;
    std::array<std::uint8_t, 3> bytes {};
    int size = 0;

    bool isNoteOn() const noexcept { return isNoteOnBytes (bytes.data(), size); }
};

bool isKeptFileEvent (const MidiFileEvent& event) noexcept;

// The events as a clip buffer, in the order given.
juce::MidiBuffer bufferOf (const std::vector<ClipEvent>& events);
} // namespace tavo::melody::detail
