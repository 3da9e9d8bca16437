#pragma once

#include "support/TestFiles.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

namespace tavo::melody::test
{
// A text printed by golden/make_account_golden.py, by name.
inline juce::String accountGoldenText (const juce::String& name)
{
    juce::StringArray lines;
    lines.addTokens (testSourceFile ("account/golden/account_golden.txt").loadFileAsString(), "\n", {});

    for (const auto& line : lines)
    {
        if (line.upToFirstOccurrenceOf ("\t", false, false) != name)
            continue;

        juce::MemoryBlock bytes;
        bytes.loadFromHexString (line.fromFirstOccurrenceOf ("\t", false, false).trim());
        return juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), static_cast<int> (bytes.getSize()));
    }

    ADD_FAILURE() << "no golden text " << name;
    return {};
}

// The build's account origin as these tests were compiled with it, trimmed
// and without trailing "/".
inline juce::String compiledInAccountOrigin()
{
    auto origin = juce::String (TAVO_EXPECTED_ACCOUNT_ORIGIN).trim();

    while (origin.endsWithChar ('/'))
        origin = origin.dropLastCharacters (1);

    return origin;
}
} // namespace tavo::melody::test
