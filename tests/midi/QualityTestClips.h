/*
 * Builds clips, candidates and expected values for the quality, contract and ranking tests.
 * ClipWriter turns TestNotes and single events into raw channel messages through a
 * MidiBufferBuilder. The candidate helpers wrap a built buffer in a MidiCandidate. The converters
 * turn the same TestNote lists into sketch notes, quality notes or comparison lines. Channels are
 * 1-based in every helper and become the status byte's low nibble only when bytes are written.
 */
#pragma once

#include "melody/midi/CandidateQuality.h"
#include "melody/midi/MidiBufferBuilder.h"
#include "melody/midi/MidiCandidate.h"
#include "melody/midi/OperationContracts.h"
#include "melody/request/GenerationRequest.h"

#include <cstdint>
#include <string>
#include <vector>

// Small builders for the clips and note lists of the quality, contract and
// ranking tests.
namespace tavo::melody::test
{
// The defaults are pitch 60, 480 ticks long, velocity 100 on channel 1, so a case names only the
// fields it varies, in the order pitch, start, length, velocity, channel.
struct TestNote
{
    int pitch = 60;
    int start = 0;
    int length = 480;
    int velocity = 100;
    int channel = 1;
};

// A clip written event by event; notes as note-on/note-off pairs in the order given.
class ClipWriter
{
public:
    // Writes a note-on at start and a 0x80 note-off with velocity 0 at start + length. A length of
    // 0 puts both at the same tick.
    ClipWriter& note (const TestNote& n)
    {
        builder.addShort (n.start, status (0x90, n.channel), (std::uint8_t) n.pitch, (std::uint8_t) n.velocity);
        builder.addShort (n.start + n.length, status (0x80, n.channel), (std::uint8_t) n.pitch, 0);
        return *this;
    }

    ClipWriter& notes (const std::vector<TestNote>& list)
    {
        for (const auto& n : list)
            note (n);
        return *this;
    }

    // A lone note-on with no matching off lets a test leave notes sounding, as the ranking tests
    // do.
    ClipWriter& noteOn (int tick, int pitch, int velocity, int channel = 1)
    {
        builder.addShort (tick, status (0x90, channel), (std::uint8_t) pitch, (std::uint8_t) velocity);
        return *this;
    }

    ClipWriter& noteOff (int tick, int pitch, int channel = 1)
    {
        builder.addShort (tick, status (0x80, channel), (std::uint8_t) pitch, 0);
        return *this;
    }

    ClipWriter& controller (int tick, int number, int value, int channel = 1)
    {
        builder.addShort (tick, status (0xb0, channel), (std::uint8_t) number, (std::uint8_t) value);
        return *this;
    }

    ClipWriter& pitchBend (int tick, int value, int channel = 1)
    {
        // Splits the 14-bit value into its low 7 bits, then its high 7 bits. 8192 gives 0x00,
        // 0x40, and bits above 16383 are dropped by the masks.
        builder.addShort (tick, status (0xe0, channel), (std::uint8_t) (value & 0x7f), (std::uint8_t) ((value >> 7) & 0x7f));
        return *this;
    }

    ClipWriter& programChange (int tick, int program, int channel = 1)
    {
        // A program change carries a single data byte, so this overload of addShort takes only
        // one.
        builder.addShort (tick, status (0xc0, channel), (std::uint8_t) program);
        return *this;
    }

    juce::MidiBuffer build() const { return builder.build(); }

private:
    // The kind goes in the high nibble and channel - 1 in the low one: channel 1 gives 0 and
    // channel 10 gives 9, while channel 0 wraps to 15 through the mask.
    static std::uint8_t status (int kind, int channel) { return (std::uint8_t) (kind | ((channel - 1) & 0x0f)); }

    MidiBufferBuilder builder;
};

// The role and id default to empty, which the ranking tests use for candidates that need neither.
inline MidiCandidate candidateWith (const juce::MidiBuffer& clip, const juce::String& role = {}, const juce::String& id = {})
{
    MidiCandidate candidate;
    candidate.id = id;
    candidate.role = role;
    candidate.midi = clip;
    return candidate;
}

inline MidiCandidate candidateWithNotes (const std::vector<TestNote>& notes, const juce::String& role = {}, const juce::String& id = {})
{
    return candidateWith (ClipWriter().notes (notes).build(), role, id);
}

// One line per finding, "index | code | message", for readable comparisons.
inline std::string issueLine (int candidateIndex, const juce::String& code, const juce::String& message)
{
    return std::to_string (candidateIndex) + " | " + code.toStdString() + " | " + message.toStdString();
}

// Keeps the findings in their given order, so comparing two of these lists also checks their
// order.
inline std::vector<std::string> issueLines (const std::vector<AiCandidateQualityIssue>& issues)
{
    std::vector<std::string> lines;
    for (const auto& issue : issues)
        lines.push_back (issueLine (issue.candidateIndex, issue.code, issue.message));
    return lines;
}

// Keeps start and length as they are, whereas qualityNotesOf turns them into an end tick.
inline std::vector<InputClipNote> sketchOf (const std::vector<TestNote>& notes)
{
    std::vector<InputClipNote> sketch;
    for (const auto& n : notes)
        sketch.push_back ({ n.pitch, n.start, n.length, n.velocity, n.channel });
    return sketch;
}

inline QualityNotes qualityNotesOf (const std::vector<TestNote>& notes)
{
    QualityNotes list;
    for (const auto& n : notes)
        list.push_back ({ n.pitch, n.channel, n.start, n.start + n.length, n.velocity });
    return list;
}
} // namespace tavo::melody::test
