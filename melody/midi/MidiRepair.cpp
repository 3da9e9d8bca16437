#include "melody/midi/MidiRepair.h"

namespace tavo::melody
{
juce::MidiBuffer repairMidiClip (const juce::MidiBuffer& clip, const MidiRepairOptions&)
{
    return clip;
}
} // namespace tavo::melody
