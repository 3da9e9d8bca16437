#pragma once

#include "melody/midi/MidiBufferBuilder.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// Clips written out as plain lists of (tick, bytes), for tables of cases.
namespace tavo::melody::test::clipevents
{
struct ClipEvent
{
    int tick = 0;
    std::vector<std::uint8_t> bytes;

    bool operator== (const ClipEvent&) const = default;
};

using ClipEvents = std::vector<ClipEvent>;

inline void PrintTo (const ClipEvent& event, std::ostream* out)
{
    *out << event.tick << ":";
    for (const auto byte : event.bytes)
        *out << " " << juce::String::toHexString ((int) byte).paddedLeft ('0', 2);
}

// A clip from a list already in tick order (equal ticks keep list order).
inline juce::MidiBuffer clipOf (const ClipEvents& events)
{
    MidiBufferBuilder builder (events.size());
    for (const auto& event : events)
        builder.add (event.tick, event.bytes.data(), (int) event.bytes.size());
    return builder.build();
}

inline ClipEvents eventsOf (const juce::MidiBuffer& clip)
{
    ClipEvents events;
    for (const auto event : clip)
        events.push_back ({ event.samplePosition, std::vector<std::uint8_t> (event.data, event.data + event.numBytes) });
    return events;
}

// "0:90 3c 64,480:80 3c 00" (hexadecimal bytes) as a list of events.
inline ClipEvents parseClipEvents (const juce::String& text)
{
    ClipEvents events;
    for (const auto& item : juce::StringArray::fromTokens (text, ",", ""))
    {
        if (item.trim().isEmpty())
            continue;
        ClipEvent event { item.upToFirstOccurrenceOf (":", false, false).getIntValue(), {} };
        for (const auto& hex : juce::StringArray::fromTokens (item.fromFirstOccurrenceOf (":", false, false), " ", ""))
            if (hex.isNotEmpty())
                event.bytes.push_back ((std::uint8_t) hex.getHexValue32());
        events.push_back (event);
    }
    return events;
}
} // namespace tavo::melody::test::clipevents
