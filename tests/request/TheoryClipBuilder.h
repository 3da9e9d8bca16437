#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <initializer_list>

namespace tavo::melody::test
{
// Builds clips (positions in ticks) for the theory tests. Events sharing a
// tick stay in the order they were added.
class TheoryClipBuilder
{
public:
    TheoryClipBuilder& event (int tick, int status, int data1, int data2 = 0)
    {
        const juce::uint8 bytes[] = { (juce::uint8) status, (juce::uint8) data1, (juce::uint8) data2 };
        clip.addEvent (bytes, (int) sizeof (bytes), tick);
        return *this;
    }

    TheoryClipBuilder& noteOn (int tick, int pitch, int channel = 1, int velocity = 100)
    {
        return event (tick, 0x90 | (channel - 1), pitch, velocity);
    }

    TheoryClipBuilder& noteOff (int tick, int pitch, int channel = 1)
    {
        return event (tick, 0x80 | (channel - 1), pitch, 64);
    }

    TheoryClipBuilder& note (int pitch, int startTick, int endTick, int channel = 1)
    {
        return noteOn (startTick, pitch, channel).noteOff (endTick, pitch, channel);
    }

    TheoryClipBuilder& chord (std::initializer_list<int> pitches, int startTick, int endTick, int channel = 1)
    {
        for (const auto pitch : pitches)
            note (pitch, startTick, endTick, channel);
        return *this;
    }

    // One note-on per key, a quarter note apart, each closed before the next.
    TheoryClipBuilder& sequence (std::initializer_list<int> pitches, int channel = 1)
    {
        auto tick = nextTick;
        for (const auto pitch : pitches)
        {
            note (pitch, tick, tick + 480, channel);
            tick += 960;
        }
        nextTick = tick;
        return *this;
    }

    juce::MidiBuffer build() const { return clip; }

private:
    juce::MidiBuffer clip;
    int nextTick = 0;
};
} // namespace tavo::melody::test
