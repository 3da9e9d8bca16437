#include "melody/midi/MidiClipMetrics.h"

#include "melody/common/Fnv1a.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

namespace tavo::melody
{
namespace
{
// Kinds of events that a clip's metrics count; the rest are neither counted
// nor part of the extent.
enum ClipEventKind : unsigned
{
    noteOnKind,
    noteOffKind,
    controllerKind,
    pitchBendKind,
    uncountedKind,
};

// Kind by the status byte's high nibble, for a velocity above 0.
constexpr std::array<unsigned char, 16> kindByNibble {
    uncountedKind, uncountedKind, uncountedKind, uncountedKind, uncountedKind, uncountedKind, uncountedKind, uncountedKind,
    noteOffKind,   noteOnKind,    uncountedKind, controllerKind, uncountedKind, uncountedKind, pitchBendKind, uncountedKind,
};

unsigned classify (const std::uint8_t* data, int size) noexcept
{
    if (size <= 0)
        return uncountedKind;

    const unsigned kind = kindByNibble[data[0] >> 4];
    const bool silent = size < 3 || data[2] == 0;
    return kind == noteOnKind && silent ? noteOffKind : kind;
}
} // namespace

// Written without data-dependent branches in the loop: clips mix their kinds
// of events at random, and mispredicted branches would cost more than the
// memory the loop reads.
MidiClipMetrics analyzeMidiClip (const juce::MidiBuffer& clip)
{
    std::array<int, 5> counts {};
    int lowest = 128;
    int highest = -1;
    bool seenAny = false;
    int startTick = 0;
    int endTick = 0;

    for (const auto event : clip)
    {
        const auto kind = classify (event.data, event.numBytes);
        ++counts[kind];
        if (kind == uncountedKind)
            continue;

        if (! seenAny)
            startTick = event.samplePosition;
        seenAny = true;
        endTick = std::max (endTick, event.samplePosition);

        const int pitch = kind == noteOnKind ? event.data[1] : -1;
        highest = std::max (highest, pitch);
        lowest = std::min (lowest, pitch < 0 ? lowest : pitch);
    }

    MidiClipMetrics metrics;
    metrics.noteOns = counts[noteOnKind];
    metrics.noteOffs = counts[noteOffKind];
    metrics.controllerEvents = counts[controllerKind];
    metrics.pitchBendEvents = counts[pitchBendKind];
    if (highest >= 0)
    {
        metrics.minNote = lowest;
        metrics.maxNote = highest;
    }
    metrics.startTick = startTick;
    metrics.endTick = endTick;

    // Ticks may be negative, so the difference is taken in 64 bits.
    const auto duration = (std::int64_t) endTick - (std::int64_t) startTick;
    if (seenAny && duration > 0)
        metrics.durationTicks = (int) std::min<std::int64_t> (duration, std::numeric_limits<int>::max());
    return metrics;
}

juce::String midiReplayFingerprint (const juce::MidiBuffer& clip)
{
    Fnv1a64 hash;
    for (const auto event : clip)
    {
        hash.addLittleEndian ((std::uint32_t) event.samplePosition, 4);
        hash.addLittleEndian ((std::uint32_t) event.numBytes, 4);
        hash.addBytes (event.data, (std::size_t) std::max (0, event.numBytes));
    }
    return juce::String (toHex16 (hash.value()));
}
} // namespace tavo::melody
