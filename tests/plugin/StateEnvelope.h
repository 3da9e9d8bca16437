#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace tavo::melody::test
{
// A document in JUCE's binary XML envelope, as a host keeps the plug-in's
// state: magic number and text length (little-endian), the text, a zero byte.
inline juce::MemoryBlock stateEnvelope (const std::string& xmlText)
{
    juce::MemoryOutputStream out;
    out.writeInt ((int) 0x21324356);
    out.writeInt ((int) xmlText.size());
    out.write (xmlText.data(), xmlText.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}
} // namespace tavo::melody::test
