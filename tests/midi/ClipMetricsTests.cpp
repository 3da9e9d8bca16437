/*
 * Compares analyzeMidiClip and midiReplayFingerprint with a golden table produced by a separate
 * script, pins the fingerprints of a few small clips, and checks that changing a tick, a byte, an
 * event's size or the event count changes the fingerprint. Each golden line becomes a clip through
 * clipOf and is read back with eventsOf before it is analysed. The record tests copy a fully
 * populated candidate and a set holding it, change every part of the copies, and require the
 * originals to stay as they were; fresh records must hold their defaults.
 */
#include "ClipEvents.h"

#include "melody/midi/MidiCandidate.h"
#include "melody/midi/MidiClipMetrics.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

namespace tavo::melody::test
{
namespace
{
using namespace clipevents;

// One golden line: the case name for the failure trace, the clip's events, the expected
// fingerprint as text and the expected metrics.
struct GoldenClip
{
    juce::String name;
    ClipEvents events;
    juce::String fingerprint;
    MidiClipMetrics metrics;
};

// Splits on spaces and fills the nine metric fields in declaration order, so the golden file must
// write them in that same order.
MidiClipMetrics parseMetrics (const juce::String& text)
{
    juce::Array<int> values;
    for (const auto& token : juce::StringArray::fromTokens (text, " ", ""))
        values.add (token.getIntValue());
    // Any other count yields default metrics, so a malformed line shows up as a metrics mismatch
    // for that clip.
    if (values.size() != 9)
        return {};
    return { values[0], values[1], values[2], values[3], values[4], values[5], values[6], values[7], values[8] };
}

// Clips and their expected metrics and fingerprints, as printed by
// golden/make_clip_golden.py.
std::vector<GoldenClip> loadGoldenClips()
{
    std::vector<GoldenClip> clips;
    juce::StringArray lines;
    // addLines splits the file's text on line breaks, one clip per line.
    lines.addLines (testSourceFile ("midi/golden/clip_golden.txt").loadFileAsString());
    for (const auto& line : lines)
    {
        const auto fields = juce::StringArray::fromTokens (line, "|", "");
        // Lines without exactly four '|'-separated fields, such as blank lines, are skipped.
        if (fields.size() == 4)
            clips.push_back ({ fields[0], parseClipEvents (fields[1]), fields[2], parseMetrics (fields[3]) });
    }
    return clips;
}

TEST (ClipMetrics, MetricsAndFingerprintsMatchTheIndependentScript)
{
    const auto clips = loadGoldenClips();
    // The fixed count catches lines dropped by that field filter, and a missing file, which gives
    // no lines at all.
    ASSERT_EQ (clips.size(), 15u);

    for (const auto& golden : clips)
    {
        SCOPED_TRACE (golden.name);
        const auto clip = clipOf (golden.events);
        // The round trip proves clipOf kept every tick, byte and equal-tick order, so a later
        // mismatch lies in the analysis rather than in building the clip.
        ASSERT_EQ (eventsOf (clip), golden.events);

        const auto metrics = analyzeMidiClip (clip);
        // On failure the nine fields are printed space-separated, the layout parseMetrics reads,
        // so the output can be set against the golden line.
        EXPECT_EQ (metrics, golden.metrics)
            << metrics.noteOns << " " << metrics.noteOffs << " " << metrics.controllerEvents << " " << metrics.pitchBendEvents
            << " " << metrics.minNote << " " << metrics.maxNote << " " << metrics.startTick << " " << metrics.endTick
            << " " << metrics.durationTicks;
        EXPECT_EQ (midiReplayFingerprint (clip), golden.fingerprint);
    }
}

TEST (ClipMetrics, ExamplesOfTheFingerprintDefinition)
{
    juce::MidiBuffer clip;
    // An empty clip still has a fixed fingerprint; adding a note-on and then a note-off each gives
    // a new fixed value.
    EXPECT_EQ (midiReplayFingerprint (clip), "cbf29ce484222325");

    clip.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    EXPECT_EQ (midiReplayFingerprint (clip), "578424687a85026a");

    clip.addEvent (juce::MidiMessage::noteOff (1, 60, (juce::uint8) 0), 480);
    EXPECT_EQ (midiReplayFingerprint (clip), "450b837a0cd3382e");
}

TEST (ClipMetrics, FingerprintSeesEveryChangeOfAnEvent)
{
    const ClipEvents base { { 0, { 0x90, 0x3c, 0x64 } }, { 480, { 0x80, 0x3c, 0x00 } } };
    const auto reference = midiReplayFingerprint (clipOf (base));
    EXPECT_EQ (midiReplayFingerprint (clipOf (base)), reference);

    const std::vector<ClipEvents> changed {
        { { 0, { 0x90, 0x3c, 0x64 } }, { 481, { 0x80, 0x3c, 0x00 } } },   // tick
        { { 0, { 0x90, 0x3c, 0x65 } }, { 480, { 0x80, 0x3c, 0x00 } } },   // byte
        { { 0, { 0x90, 0x3c, 0x64 } }, { 480, { 0xc0, 0x3c } } },         // size
        { { 0, { 0x90, 0x3c, 0x64 } } },                                   // event removed
    };
    for (const auto& events : changed)
        EXPECT_NE (midiReplayFingerprint (clipOf (events)), reference);
}

// Sets MIDI, articulations, generation metadata and the plain fields, so the copy test has nested
// data in every part to change.
MidiCandidate makeCandidate()
{
    MidiCandidate candidate;
    candidate.id = "c1";
    candidate.title = "Title";
    candidate.role = "bass";
    candidate.midi = clipOf ({ { 0, { 0x90, 0x30, 0x64 } }, { 960, { 0x80, 0x30, 0x00 } } });
    candidate.articulations.push_back ({ 0, 960, "legato", 1 });
    candidate.generation.source = "tavo-ai-gateway";
    candidate.generation.elapsedMs = 1200;
    candidate.seed = 42;
    candidate.variantIndex = 1;
    return candidate;
}

TEST (ClipRecords, CopiesShareNothingWithTheOriginal)
{
    const auto original = makeCandidate();
    const auto originalMidi = eventsOf (original.midi);

    // The copy's MIDI buffer, articulation list and metadata are each changed; none of the changes
    // may reach the original.
    auto copy = original;
    copy.midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 10);
    copy.articulations[0].name = "staccato";
    copy.articulations.push_back ({ 10, 20, "accent", 2 });
    copy.generation.requestId = "changed";
    copy.generation.replayCacheHit = true;

    EXPECT_EQ (eventsOf (original.midi), originalMidi);
    ASSERT_EQ (original.articulations.size(), 1u);
    EXPECT_EQ (original.articulations[0].name, "legato");
    EXPECT_EQ (original.generation, makeCandidate().generation);

    MidiCandidateSet set;
    set.candidates.push_back (original);
    auto setCopy = set;
    setCopy.candidates[0].midi.clear();
    EXPECT_EQ (eventsOf (set.candidates[0].midi), originalMidi);
}

TEST (ClipRecords, FreshRecordsHoldTheirDefaults)
{
    const MidiGenerationMetadata metadata;
    EXPECT_TRUE (metadata.source.isEmpty() && metadata.resultMidiFingerprint.isEmpty());
    EXPECT_EQ (metadata.elapsedMs, -1);
    EXPECT_FALSE (metadata.replayCacheHit);
    EXPECT_EQ (metadata.promptTokens, -1);
    EXPECT_EQ (metadata.completionTokens, -1);
    EXPECT_EQ (metadata.totalTokens, -1);

    const MidiCandidate candidate;
    EXPECT_TRUE (candidate.midi.isEmpty() && candidate.articulations.empty());
    EXPECT_EQ (candidate.seed, 0);
    EXPECT_EQ (candidate.variantIndex, 0);

    EXPECT_EQ (MidiCandidateSet {}.selectedIndex, 0);
    // The two defaults differ: a set's index starts at 0, a session's at -1.
    EXPECT_EQ (MidiCandidateSession {}.selectedIndex, -1);
    // Default metrics must equal what analysing an empty buffer returns.
    EXPECT_EQ (MidiClipMetrics {}, analyzeMidiClip ({}));
}
} // namespace
} // namespace tavo::melody::test
