#pragma once

#include <cstddef>
#include <cstdint>

// Limits and checks of the saved state, visible to tests.
namespace tavo::melody::detail
{
inline constexpr int maxStateBlockBytes = 16 * 1024 * 1024;
inline constexpr std::uint32_t stateEnvelopeMagic = 0x21324356;   // JUCE's binary XML envelope

inline constexpr int maxSettingTextChars = 256;
inline constexpr int maxPromptChars = 4096;
inline constexpr int maxPitchClasses = 12;

inline constexpr int maxSavedCandidates = 8;
inline constexpr int maxCandidateTextChars = 256;
// Ids from the gateway hold up to 256 characters; the workbench keeps them
// unique by appending "-2" ... "-16" each time a generation lands (at most 16
// candidates take part), and a candidate stays among the eight kept for at most
// seven more generations: up to 21 more characters. The limit leaves room.
inline constexpr int maxCandidateIdChars = 512;
// One articulation per text event of an imported file, which holds at most
// 20 000 events.
inline constexpr int maxArticulationsPerCandidate = 20000;
inline constexpr int maxArticulationNameChars = 128;

inline constexpr int maxMidiBase64Chars = 11184812;   // the Base64 length of 8 MiB
// The clip's bytes are bounded by the stored-clip limits of the MIDI file
// unit (maxStoredClipBytes and the event and note-on counts).

// JUCE's XML reader recurses once per nested element, keeps every attribute and
// element name in a global pool with a linear insert, and decodes "base64:"
// attributes into a block of whatever size the text claims. A stored document
// is checked against these bounds before it is parsed; the documents this
// plug-in writes nest four deep and use fewer than 50 names.
inline constexpr int maxXmlDepth = 64;
inline constexpr int maxXmlNodes = 262144;
inline constexpr int maxXmlDistinctNames = 256;

enum class XmlShape
{
    ok,
    malformed,             // something JUCE's reader would fail on, or an entity other than the five named and numeric ones
    invalidUtf8,
    declaration,           // a DOCTYPE: its entities could expand to any size
    binaryAttribute,       // an attribute named "base64:..."
    tooDeep,
    tooManyNodes,
    tooManyNames
};

// Follows the text the way juce::XmlDocument reads it (up to the first zero
// byte, or `size`), in one pass and without recursion, up to the end of the
// root element.
XmlShape checkXmlShape (const char* text, std::size_t size);

} // namespace tavo::melody::detail
