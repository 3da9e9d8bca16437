/*
 * Scans a string one code point at a time and returns true at the first C0, DEL or C1 character;
 * empty text gives false.
 */
#include "melody/common/ControlCharacters.h"

namespace tavo::melody
{
namespace
{
bool isControlCharacter (juce::juce_wchar character) noexcept
{
    return character < 0x20 || (character >= 0x7f && character <= 0x9f);
}
} // namespace

bool holdsControlCharacter (const juce::String& text)
{
    for (auto pointer = text.getCharPointer(); ! pointer.isEmpty();)
        if (isControlCharacter (pointer.getAndAdvance()))
            return true;

    return false;
}
} // namespace tavo::melody
