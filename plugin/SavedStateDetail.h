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

} // namespace tavo::melody::detail
