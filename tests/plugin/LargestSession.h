#pragma once

#include "melody/common/Utf8.h"
#include "melody/midi/MidiBufferBuilder.h"
#include "melody/midi/MidiCandidate.h"
#include "melody/midi/MidiRepair.h"

#include <array>
#include <cstdint>

namespace tavo::melody::test
{
// The largest candidate a generation can bring: 4 096 notes, 8 192 controller
// changes and 8 192 pitch bends spread over all channels, cleaned up (which
// adds the expression resets: 24 704 events), with 4 096 articulations, a
// title of 256 Chinese characters and an id the workbench has lengthened
// several times.
inline MidiCandidate largestGeneratedCandidate (int seed)
{
    MidiBufferBuilder builder;
    for (int note = 0; note < 4096; ++note)
    {
        const auto channel = (std::uint8_t) (note % 16);
        const auto pitch = (std::uint8_t) (24 + note % 80);
        builder.addShort (note * 240, (std::uint8_t) (0x90 | channel), pitch, 100);
        builder.addShort (note * 240 + 200, (std::uint8_t) (0x80 | channel), pitch, 0);
    }
    constexpr std::array<std::uint8_t, 7> controllers { 1, 2, 11, 64, 66, 67, 74 };
    for (int i = 0; i < 8192; ++i)
    {
        const auto channel = (std::uint8_t) (i % 16);
        builder.addShort (i * 120, (std::uint8_t) (0xb0 | channel), controllers[(std::size_t) (i / 16) % controllers.size()], 33);
        builder.addShort (i * 120 + 7, (std::uint8_t) (0xe0 | channel), 0, 0x30);
    }

    MidiCandidate candidate;
    candidate.id = juce::String::repeatedString ("i", 256) + "-2-3-16-2-2-16-16";
    candidate.title = juce::String::repeatedString (utf8 ("旋"), 256);
    candidate.seed = seed;
    candidate.midi = repairMidiClip (builder.build(), {});
    for (int i = 0; i < 4096; ++i)
        candidate.articulations.push_back ({ i * 240, 120, juce::String::repeatedString ("n", 128), i % 16 + 1 });
    return candidate;
}

// Eight of them, the sixth selected.
inline MidiCandidateSession largestGeneratedSession()
{
    MidiCandidateSession session;
    for (int i = 0; i < 8; ++i)
        session.candidates.push_back (largestGeneratedCandidate (i));
    session.selectedIndex = 5;
    return session;
}
} // namespace tavo::melody::test
