/*
 * Converts clips to and from one-track Standard MIDI File bytes for storage inside saved state.
 * Writer and reader use the same event and note-on limits.
 */
#include "melody/midi/StoredMidiClip.h"

#include "melody/midi/detail/MidiFileScan.h"
#include "melody/midi/detail/MidiTrackEvents.h"

#include <limits>
#include <vector>

namespace tavo::melody
{
juce::MemoryBlock writeMidiClipData (const juce::MidiBuffer& clip)
{
    std::vector<detail::TimedMessage> events;
    events.reserve ((std::size_t) clip.getNumEvents());
    // Bytes that are not a whole message are dropped before a MidiMessage is built from them.
    for (const auto event : clip)
        if (detail::isWholeMessage (event.data, event.numBytes))
            events.push_back ({ event.samplePosition, juce::MidiMessage (event.data, event.numBytes) });
    return detail::writeOneTrackFile (std::move (events), maxStoredClipEvents, maxStoredClipNoteOns);
}

std::optional<juce::MidiBuffer> readMidiClipData (const void* data, std::size_t size)
{
    // Null, empty or oversized input is refused before any byte is scanned.
    if (data == nullptr || size < 1 || size > maxStoredClipBytes)
        return std::nullopt;

    const auto* bytes = static_cast<const std::uint8_t*> (data);
    const auto layout = detail::scanMidiFileLayout (bytes, size);
    // The scan must find a readable layout with exactly one track.
    if (! layout.readable || layout.tracks.size() != 1)
        return std::nullopt;

    // Counted before anything is built: JUCE's own reader matches note-offs in
    // quadratic time before a caller could look at the size of a track.
    const auto tracks = detail::readMidiFileTracks (bytes, layout, { maxStoredClipEvents, maxStoredClipNoteOns, std::nullopt });
    // Any limit breach refuses the whole clip instead of returning part of it.
    if (tracks.failure != detail::MidiLimitFailure::none)
        return std::nullopt;

    std::vector<detail::ClipEvent> events;
    for (const auto& event : tracks.tracks.front())
    {
        // Filtering comes first, so a dropped event with a huge tick does not refuse the file.
        if (! detail::isKeptFileEvent (event))
            continue;
        // A clip position is an int.
        if (event.tick > (std::uint64_t) std::numeric_limits<int>::max())
            return std::nullopt;
        events.push_back ({ (int) event.tick, event.bytes, (int) event.size });
    }
    return detail::bufferOf (events);
}
} // namespace tavo::melody
