#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace tavo::melody
{
// An array var holding the texts in order.
inline juce::var stringArrayToVar (const juce::StringArray& strings)
{
    juce::Array<juce::var> items;
    items.ensureStorageAllocated (strings.size());

    for (const auto& text : strings)
        items.add (text);

    return juce::var (std::move (items));
}

// An array var holding the integers in order.
inline juce::var intVectorToVar (const std::vector<int>& values)
{
    juce::Array<juce::var> items;
    items.ensureStorageAllocated (static_cast<int> (values.size()));

    for (const auto value : values)
        items.add (value);

    return juce::var (std::move (items));
}
} // namespace tavo::melody
