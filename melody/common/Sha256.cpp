/*
 * Hashes the text's UTF-8 bytes with JUCE's SHA256 and returns lower-case hex.
 */
#include "melody/common/Sha256.h"

#include <juce_cryptography/juce_cryptography.h>

namespace tavo::melody
{
juce::String sha256Hex (const juce::String& text)
{
    const auto bytes = text.toStdString();
    return juce::SHA256 (bytes.data(), bytes.size()).toHexString().toLowerCase();
}
} // namespace tavo::melody
