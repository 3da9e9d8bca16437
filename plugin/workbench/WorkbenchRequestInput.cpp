/*
 * Turns the workbench settings, the host timing and the candidate session into the input of a
 * generation request. makeGenerationRequestBuildInput resolves the operation id from the operation
 * text. It takes the selected candidate as the source clip for every operation except generating
 * from scratch. It also converts the selector texts into a bar count, weights and intent strings.
 * The request id's time and the seed are supplied by the caller.
 */
#include "workbench/WorkbenchRequestInput.h"

#include "melody/common/Utf8.h"
#include "melody/request/ChordInference.h"
#include "melody/request/Operations.h"
#include "workbench/WorkbenchModes.h"
#include "workbench/WorkbenchPitchKeys.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

namespace tavo::melody
{
namespace
{

double weightForText (const juce::String& text, const char* lightWord, const char* strongWord)
{
    // The light word is tested first, so a text containing both words gives 0.25. "复杂" alone gives
    // 0.78, and neither word gives 0.5.
    if (text.contains (utf8 (lightWord)))
        return 0.25;
    if (text.contains (utf8 (strongWord)))
        return 0.78;
    return 0.5;
}

// Where key and scale came from, by the source clip.
void tagKeySource (MusicContext& music, const MidiCandidate* sourceClip)
{
    if (sourceClip == nullptr)
    {
        music.source = "manual";
        music.keySource = "manual-piano";
        return;
    }

    const bool imported = sourceClip->role == importedMidiRole;
    music.source = imported ? "dragged-midi" : "selected-candidate";
    music.keySource = imported ? "dragged-midi-inferred-or-edited" : "selected-candidate-inferred-or-edited";
}
} // namespace

int outputBarsForSelectorText (const juce::String& barsText)
{
    // Parses leading whitespace, an optional sign, then digits up to the first non-digit.
    // Examples: " 8 小节" gives 8; "-2", "0" and "abc" give 1; "99999999999" stops at the int
    // maximum.
    auto p = barsText.getCharPointer();
    while (! p.isEmpty() && juce::CharacterFunctions::isWhitespace (*p))
        ++p;

    bool negative = false;
    if (*p == '+' || *p == '-')
    {
        negative = *p == '-';
        ++p;
    }

    std::int64_t value = 0;
    for (; juce::CharacterFunctions::isDigit (*p); ++p)
        value = std::min<std::int64_t> (value * 10 + (*p - '0'), std::numeric_limits<int>::max());

    return negative || value < 1 ? 1 : (int) value;
}

OutputSpec outputSpecForBarsText (const juce::String& barsText)
{
    OutputSpec spec;
    spec.bars = outputBarsForSelectorText (barsText);
    spec.candidates = 1;
    spec.format = "midi";
    return spec;
}

double complexityForSelectorText (const juce::String& complexityText)
{
    return weightForText (complexityText, "简单", "复杂");
}

double variationAmountForSelectorText (const juce::String& variationText)
{
    return weightForText (variationText, "轻微", "大胆");
}

juce::String generationRequestIdForTime (juce::int64 wallClockMilliseconds)
{
    // Two requests made within the same millisecond get the same id.
    return "tavo-melody-" + juce::String (wallClockMilliseconds);
}

juce::int64 currentWallClockMilliseconds()
{
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return (juce::int64) std::chrono::duration_cast<std::chrono::milliseconds> (sinceEpoch).count();
}

const MidiCandidate* sourceClipForOperation (const juce::String& operationId, const MidiCandidateSession& session)
{
    if (operationId == "generate_from_scratch")
        return nullptr;

    const auto index = session.selectedIndex;
    if (index < 0 || (size_t) index >= session.candidates.size())
        return nullptr;
    // The pointer points into session.candidates, so it stays valid only while that vector is
    // neither changed nor destroyed.
    return &session.candidates[(size_t) index];
}

GenerationRequestBuildInput makeGenerationRequestBuildInput (const TavoMelodyUiState& controls,
                                                             const HostTiming& hostTiming,
                                                             const MidiCandidateSession& session,
                                                             int lockedSeed,
                                                             juce::int64 wallClockMilliseconds)
{
    GenerationRequestBuildInput input;
    input.operation = operationIdForOperationText (controls.operation);
    // The operation id has to be set before this line, because the source clip depends on it.
    // loopBars below likewise copies the bar count that has already been parsed.
    input.sourceClip = sourceClipForOperation (input.operation, session);
    input.requestId = generationRequestIdForTime (wallClockMilliseconds);
    input.outputSpec = outputSpecForBarsText (controls.bars);
    input.lockedSeed = lockedSeed;

    auto& host = input.hostContext;
    host.bpm = hostTiming.bpm;
    host.timeSigNumerator = hostTiming.timeSigNumerator;
    host.timeSigDenominator = hostTiming.timeSigDenominator;
    host.loopBars = input.outputSpec.bars;
    host.playheadBars = 0.0;
    // No project key comes from the host here, so those fields stay empty and are marked as not
    // provided.
    host.projectKeyAvailable = false;
    host.projectKeyRoot = {};
    host.projectScale = {};
    host.projectKeySource = "not-provided-by-standard-host";

    auto& music = input.musicContext;
    music.keyRoot = controls.keyRoot;
    music.scale = controls.scale;
    tagKeySource (music, input.sourceClip);
    // Ascending and within 0 ... 11, as the lit keys give them.
    music.allowedPitchClasses = allowedPitchClassesForKeys (pitchKeysForAllowedPitchClasses (controls.allowedPitchClasses));
    // A chord progression is inferred only when there is a source clip; without one it stays
    // empty.
    music.chordProgression = input.sourceClip != nullptr ? inferChordProgressionFromMidi (input.sourceClip->midi) : juce::String();

    auto& intent = input.userIntent;
    // Style and emotion each become a one-item array holding the selector's text.
    intent.styles = juce::StringArray (controls.style);
    intent.emotions = juce::StringArray (controls.emotion);
    intent.role = controls.role;
    intent.instrument = controls.instrument;
    intent.density = controls.density;
    intent.groove = controls.groove;
    intent.complexity = complexityForSelectorText (controls.complexity);
    intent.variationAmount = variationAmountForSelectorText (controls.variationAmount);
    intent.prompt = controls.prompt.trim();
    return input;
}
} // namespace tavo::melody
