/*
 * Helpers shared by the plugin tests. They convert between tick and byte lists and MIDI buffers,
 * compare candidates and sessions field by field, and read a processor's session snapshot or saved
 * state. clipOf and eventsOf are inverses for well-formed events, so MIDI is compared as plain
 * lists that gtest can print.
 */
#pragma once

#include "PluginProcessor.h"
#include "StateEnvelope.h"

#include "melody/midi/MidiBufferBuilder.h"
#include "melody/midi/MidiCandidate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tavo::melody::test
{
using ClipEvent = std::pair<int, std::vector<std::uint8_t>>;

// The builder is sized from the event count, and events go in at their ticks in list order.
inline juce::MidiBuffer clipOf (const std::vector<ClipEvent>& events)
{
    MidiBufferBuilder builder (events.size());
    for (const auto& [tick, bytes] : events)
        builder.add (tick, bytes.data(), (int) bytes.size());
    return builder.build();
}

// Each event's sample position is read back as its tick, and its bytes are copied from the buffer.
inline std::vector<ClipEvent> eventsOf (const juce::MidiBuffer& clip)
{
    std::vector<ClipEvent> events;
    for (const auto event : clip)
        events.emplace_back (event.samplePosition, std::vector<std::uint8_t> (event.data, event.data + event.numBytes));
    return events;
}

// Generation and articulations are compared with == inside EXPECT_TRUE, so a failure prints only
// the candidate id. MIDI is compared as event lists.
inline void expectSameCandidate (const MidiCandidate& actual, const MidiCandidate& expected)
{
    EXPECT_EQ (actual.id, expected.id);
    EXPECT_EQ (actual.title, expected.title);
    EXPECT_EQ (actual.role, expected.role);
    EXPECT_EQ (actual.seed, expected.seed);
    EXPECT_EQ (actual.variantIndex, expected.variantIndex);
    EXPECT_TRUE (actual.generation == expected.generation) << actual.id;
    EXPECT_TRUE (actual.articulations == expected.articulations) << actual.id;
    EXPECT_EQ (eventsOf (actual.midi), eventsOf (expected.midi)) << actual.id;
}

// The size check is an ASSERT, so the loop below never indexes past the shorter candidate list.
inline void expectSameSession (const MidiCandidateSession& actual, const MidiCandidateSession& expected)
{
    EXPECT_EQ (actual.selectedIndex, expected.selectedIndex);
    ASSERT_EQ (actual.candidates.size(), expected.candidates.size());
    for (std::size_t i = 0; i < actual.candidates.size(); ++i)
        expectSameCandidate (actual.candidates[i], expected.candidates[i]);
}

// The ui state, candidates and revision come from a single getSessionSnapshot call, so they belong
// to the same moment.
struct ProcessorSession
{
    TavoMelodyUiState uiState;
    MidiCandidateSession candidates;
    std::uint64_t revision = 0;
};

inline ProcessorSession sessionOf (const TavoMelodyAudioProcessor& processor)
{
    ProcessorSession session;
    session.revision = processor.getSessionSnapshot (session.uiState, session.candidates);
    return session;
}

// Fills the block from getStateInformation; restore below feeds such a block back.
inline juce::MemoryBlock savedStateOf (TavoMelodyAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// Passes the block's size as an int, the type setStateInformation takes.
inline void restore (TavoMelodyAudioProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}
} // namespace tavo::melody::test
