#include "melody/midi/MidiClipMetrics.h"

#include "melody/common/Fnv1a.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace tavo::melody
{
namespace
{
enum class ClipEventKind
{
    noteOn,
    noteOff,
    controller,
    pitchBend,
    other,
};

ClipEventKind classify (const juce::MidiMessageMetadata& event) noexcept
{
    if (event.numBytes <= 0)
        return ClipEventKind::other;

    const auto status = event.data[0];
    const auto velocity = event.numBytes > 2 ? event.data[2] : 0;
    switch (status & 0xf0)
    {
        case 0x90: return velocity != 0 ? ClipEventKind::noteOn : ClipEventKind::noteOff;
        case 0x80: return ClipEventKind::noteOff;
        case 0xb0: return ClipEventKind::controller;
        case 0xe0: return ClipEventKind::pitchBend;
        default:   return ClipEventKind::other;
    }
}

void countNoteOn (MidiClipMetrics& metrics, const juce::MidiMessageMetadata& event) noexcept
{
    ++metrics.noteOns;
    const int pitch = event.data[1];
    metrics.minNote = metrics.minNote < 0 ? pitch : std::min (metrics.minNote, pitch);
    metrics.maxNote = metrics.maxNote < 0 ? pitch : std::max (metrics.maxNote, pitch);
}

void count (MidiClipMetrics& metrics, ClipEventKind kind, const juce::MidiMessageMetadata& event) noexcept
{
    switch (kind)
    {
        case ClipEventKind::noteOn:     countNoteOn (metrics, event); break;
        case ClipEventKind::noteOff:    ++metrics.noteOffs; break;
        case ClipEventKind::controller: ++metrics.controllerEvents; break;
        case ClipEventKind::pitchBend:  ++metrics.pitchBendEvents; break;
        case ClipEventKind::other:      break;
    }
}
} // namespace

MidiClipMetrics analyzeMidiClip (const juce::MidiBuffer& clip)
{
    MidiClipMetrics metrics;
    bool seenAny = false;

    for (const auto event : clip)
    {
        const auto kind = classify (event);
        if (kind == ClipEventKind::other)
            continue;

        if (! seenAny)
            metrics.startTick = event.samplePosition;
        seenAny = true;
        metrics.endTick = std::max (metrics.endTick, event.samplePosition);
        count (metrics, kind, event);
    }

    // Ticks may be negative, so the difference is taken in 64 bits.
    const auto duration = (std::int64_t) metrics.endTick - (std::int64_t) metrics.startTick;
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
