#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// A linear reader of Standard MIDI File bytes. It finds exactly the chunks and
// events that juce::MidiFile::readFrom finds (the same header rules, chunk walk,
// running status and message lengths, short messages cut at the end of a chunk
// filled with zeros), but in one pass and without building a sequence, so a
// file can be measured and refused before anything expensive happens. JUCE's
// reader matches note-offs in quadratic time and sorts each track with an
// order that changed between JUCE versions; the events read here do not depend
// on either.
namespace tavo::melody::detail
{
// The body of one "MTrk" chunk within the file's bytes.
struct MidiTrackChunk
{
    std::size_t offset = 0;
    std::size_t size = 0;
};

// What the chunk walk finds.
struct MidiFileLayout
{
    bool readable = false;   // juce::MidiFile::readFrom accepts the bytes
    int fileType = 0;
    int timeFormat = 0;      // the header's division as a signed 16-bit value: > 0 ticks per quarter note, < 0 SMPTE
    std::vector<MidiTrackChunk> tracks;   // "MTrk" chunks among the chunks the header announces, in file order
};

MidiFileLayout scanMidiFileLayout (const std::uint8_t* data, std::size_t size);

// One event of a track.
struct MidiFileEvent
{
    std::uint64_t tick = 0;                // file ticks from the start of the track
    std::array<std::uint8_t, 3> bytes {};  // a short message's bytes; 0xFF and the type of a meta event; 0xF0 for system exclusive
    std::uint32_t size = 0;                // length of the whole message
    std::uint32_t textOffset = 0;          // a meta event's data within the file's bytes
    std::uint32_t textSize = 0;

    std::uint8_t status() const noexcept { return bytes[0]; }
    bool isNoteOn() const noexcept { return (bytes[0] & 0xf0) == 0x90 && bytes[2] != 0; }
    bool isNoteOff() const noexcept { return (bytes[0] & 0xf0) == 0x80 || ((bytes[0] & 0xf0) == 0x90 && bytes[2] == 0); }
    bool isMeta() const noexcept { return bytes[0] == 0xff && size >= 2; }
    int metaType() const noexcept { return isMeta() ? bytes[1] : -1; }
};

// Number of events in a track chunk, counting no further than `stopAbove` + 1
// (a track of millions of events is measured only as far as a limit needs).
// Note-offs that the reader adds for re-triggered notes are not counted here.
std::size_t countTrackEvents (const std::uint8_t* data, const MidiTrackChunk& chunk, std::size_t stopAbove);

// The events of a track in the order the rest of the system uses them:
// - file order, except where a key sounds into a tick (from a note-on of an
//   earlier tick) and the tick holds a note-on of that channel and key with no
//   note-off of it before: then the first note-off of that key that follows
//   the note-on is taken to end the earlier note and placed right before the
//   note-on. So a note that ends where the next one of its key starts is not
//   cut to nothing whichever way round the file wrote them (JUCE 7 moves all
//   note-offs of a tick ahead of its note-ons and JUCE 8 swaps same-key pairs;
//   this order is the same on every JUCE version);
// - a note-off (0x8n, key, 0) is added right before every note-on of a key that
//   is still sounding from an earlier note-on, as JUCE's reader does when it
//   creates matching note-offs.
// Events that are already in this order, with every re-triggered key ended,
// come back unchanged: a track written from what this returns reads back the
// same.
std::vector<MidiFileEvent> readTrackEvents (const std::uint8_t* data, const MidiTrackChunk& chunk);

// Limits a file is measured against before it is read, checked in this order:
// per track, the running total of events (added note-offs included) before any
// of the track's events is looked at; then per event the clip tick and the
// running count of note-ons with a velocity above 0.
struct MidiFileLimits
{
    std::size_t maxEvents = 20000;
    std::size_t maxNoteOns = 4096;
    std::optional<std::int64_t> maxClipTick;   // after rescaling to 960 ticks per quarter note; none = no bound
};

enum class MidiLimitFailure
{
    none,
    tooManyEvents,
    tickOutOfRange,
    tooManyNoteOns
};

struct MidiFileTracks
{
    MidiLimitFailure failure = MidiLimitFailure::none;
    std::vector<std::vector<MidiFileEvent>> tracks;   // readTrackEvents of each track; empty unless failure is none
};

// Reads the tracks of a readable layout, refusing at the first limit crossed.
// Linear in the bytes looked at; stores at most maxEvents events per track.
MidiFileTracks readMidiFileTracks (const std::uint8_t* data, const MidiFileLayout& layout, const MidiFileLimits& limits);

// A file tick at `ticksPerQuarter` as a tick at 960 per quarter note, rounded to
// the nearest integer with halves to the even neighbour; empty when the exact
// value exceeds maxClipTick or ticksPerQuarter is not positive.
std::optional<std::int64_t> rescaleToClipTick (std::uint64_t fileTick, int ticksPerQuarter, std::int64_t maxClipTick);
} // namespace tavo::melody::detail
