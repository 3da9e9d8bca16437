/*
 * Tests that MIDI clips and generated candidates survive being written to Standard MIDI File bytes
 * and read back. Seeded random generators build clips and candidates, and the expected result is
 * derived by hand: the clip goes through repairMidiClip, then a filter keeps only the event kinds
 * a stored clip retains, with shifts and clamps applied to articulations and metadata. That
 * expectation is compared with what importMidiClipFile or readMidiClipData returns. Further tests
 * check that writeMidiClipData matches JUCE's own writer byte for byte, which inputs the reader
 * refuses, and that repeated store and restore reaches a fixed point, including on real files from
 * a system folder.
 */
#include "MidiFileTestSupport.h"
#include "melody/common/Utf8.h"
#include "melody/midi/MidiBufferBuilder.h"
#include "melody/midi/MidiFileIO.h"
#include "melody/midi/MidiRepair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace tavo::melody
{
namespace
{
using test::TemporaryFolder;
using test::clipevents::ClipEvents;
using test::clipevents::clipOf;
using test::clipevents::eventsOf;
using test::clipevents::parseClipEvents;
using test::smf::Bytes;

// Every draw comes from one seeded mt19937, so a seed always replays the same sequence of clips
// and candidates, and a failure reported by round number can be reproduced.
class RandomClips
{
public:
    explicit RandomClips (std::uint32_t seed) : random (seed) {}

    // Both bounds are inclusive, because uniform_int_distribution draws from the closed range, so
    // between (0, 3) yields 0, 1, 2 or 3.
    int between (int low, int high) { return std::uniform_int_distribution<int> (low, high) (random); }
    // Draws 1..100 and succeeds when the draw is at most percent, so chance (10) succeeds for 10
    // of the 100 values and chance (100) always succeeds.
    bool chance (int percent) { return between (1, 100) <= percent; }

    template <typename T>
    const T& pick (const std::vector<T>& values) { return values[(std::size_t) between (0, (int) values.size() - 1)]; }

    // Notes (overlapping, re-triggered, unreleased), controllers kept and
    // dropped, bends, pressures and program changes on four channels.
    juce::MidiBuffer clip()
    {
        MidiBufferBuilder builder;
        const auto count = between (0, 60);
        for (int i = 0; i < count; ++i)
        {
            const auto tick = between (0, 7680);
            const auto channel = (std::uint8_t) between (0, 3);
            switch (between (0, 9))
            {
                // Four of the ten branches make notes, with keys 48..60 so that notes collide
                // often. 90% of notes get a release up to 960 ticks later, one in five of them
                // written as a velocity-0 note-on; the other 10% stay unreleased.
                case 0: case 1: case 2: case 3:
                {
                    const auto key = (std::uint8_t) between (48, 60);
                    builder.addShort (tick, 0x90 | channel, key, (std::uint8_t) between (1, 127));
                    if (! chance (10))
                        builder.addShort (tick + between (0, 960), (chance (20) ? 0x90 : 0x80) | channel, key, 0);
                    break;
                }
                // The controller list mixes numbers that isKept retains with 7, 10 and 91, which
                // it drops, so both paths are exercised.
                case 4: builder.addShort (tick, 0xb0 | channel, (std::uint8_t) pick (controllers), (std::uint8_t) between (0, 127)); break;
                case 5: builder.addShort (tick, 0xe0 | channel, (std::uint8_t) between (0, 127), (std::uint8_t) between (0, 127)); break;
                case 6: builder.addShort (tick, 0xd0 | channel, (std::uint8_t) between (0, 127)); break;
                case 7: builder.addShort (tick, 0xa0 | channel, (std::uint8_t) between (48, 60), (std::uint8_t) between (0, 127)); break;
                case 8: builder.addShort (tick, 0xc0 | channel, (std::uint8_t) between (0, 127)); break;
                // The tenth branch toggles controller 64 between 127 and 0.
                default: builder.addShort (tick, 0xb0 | channel, 64, chance (50) ? 127 : 0); break;
            }
        }
        return builder.build();
    }

    MidiCandidate candidate()
    {
        MidiCandidate candidate;
        candidate.id = "id-" + juce::String (between (0, 999));
        candidate.title = pick (texts);
        candidate.role = "melody";
        candidate.midi = clip();
        for (int i = between (0, 5); i > 0; --i)
            candidate.articulations.push_back ({ between (-100, 8000), between (-10, 2000), pick (texts), between (-2, 20) });

        auto& g = candidate.generation;
        // Each text field is overwritten only 30% of the time; otherwise it keeps its default.
        for (auto* field : { &g.source, &g.modelTier, &g.gatewayModel, &g.providerModel, &g.reasoningEffort, &g.serviceTier,
                             &g.requestId, &g.requestFingerprint, &g.resultMidiFingerprint, &g.responseId })
            if (chance (30))
                *field = pick (texts);
        for (auto* field : { &g.elapsedMs, &g.promptTokens, &g.completionTokens, &g.totalTokens })
            if (chance (30))
                *field = pick (counts);
        g.replayCacheHit = chance (20);
        // Half the time seed is 0; otherwise it comes from counts, which can also give 0 or a
        // negative value.
        candidate.seed = chance (50) ? 0 : pick (counts);
        candidate.variantIndex = chance (50) ? 0 : pick (counts);
        return candidate;
    }

private:
    std::mt19937 random;
    const std::vector<int> controllers { 1, 2, 7, 10, 11, 64, 66, 67, 74, 91 };
    // Negative values, zero and the largest int probe how counts are clamped and stored.
    const std::vector<int> counts { -7, -1, 0, 1, 5, 1234, 2147483647 };
    // Blank, whitespace-only, padded, non-ASCII, quoted, backslashed and tab-bearing texts test
    // trimming and escaping.
    const std::vector<juce::String> texts { "", "   ", "legato", " pizz ", utf8 ("连奏"), utf8 (" 滑音 · 上 "),
                                            "tavo-ai-gateway", "a\"quoted\"\\name", "tab\there" };
};

// Metadata counts as present when any text is non-blank after trimming, when any count is zero or
// more, or when replayCacheHit is set. For example, all texts "   " with every count at -7 and no
// cache hit gives false.
bool carriesMetadata (const MidiGenerationMetadata& g)
{
    for (const auto* text : { &g.source, &g.modelTier, &g.gatewayModel, &g.providerModel, &g.reasoningEffort, &g.serviceTier,
                              &g.requestId, &g.requestFingerprint, &g.resultMidiFingerprint, &g.responseId })
        if (text->trim().isNotEmpty())
            return true;
    return g.elapsedMs >= 0 || g.replayCacheHit || g.promptTokens >= 0 || g.completionTokens >= 0 || g.totalTokens >= 0;
}

// Keeps note-offs, note-ons, poly pressure, channel pressure, pitch bend, and controllers in the
// list below. Program changes, controllers 7, 10 and 91, and every other kind are dropped.
bool isKept (const test::clipevents::ClipEvent& event)
{
    static const std::vector<int> keptControllers { 1, 2, 11, 64, 66, 67, 74 };
    const auto kind = event.bytes[0] & 0xf0;
    if (kind == 0xb0)
        return std::find (keptControllers.begin(), keptControllers.end(), event.bytes[1]) != keptControllers.end();
    return kind == 0x80 || kind == 0x90 || kind == 0xa0 || kind == 0xd0 || kind == 0xe0;
}

// What an import of an exported candidate must give back.
struct Expected
{
    // An empty optional means the import must report no value for that field.
    ClipEvents clip;
    std::vector<MidiArticulationEvent> articulations;
    std::optional<MidiGenerationMetadata> generation;
    std::optional<int> seed;
    std::optional<int> variant;
};

// Builds, from the candidate alone, everything importMidiClipFile must return after the candidate
// is exported.
Expected expectedAfterRoundTrip (const MidiCandidate& candidate)
{
    Expected expected;
    // Uses the same repair options as the other tests here, then applies the kept-kind filter.
    for (const auto& event : eventsOf (repairMidiClip (candidate.midi, MidiRepairOptions { 0, 127, 1, 127, 1 })))
        if (isKept (event))
            expected.clip.push_back (event);

    // Blank-named articulations vanish. Ticks and durations are floored at 0, names are trimmed
    // and channels are clamped to 1..16, so { -100, -10, " pizz ", 20 } becomes { 0, 0, "pizz", 16
    // }.
    for (const auto& a : candidate.articulations)
        if (a.name.trim().isNotEmpty())
            expected.articulations.push_back ({ std::max (0, a.tick), std::max (0, a.durationTicks), a.name.trim(), std::clamp (a.channel, 1, 16) });
    // A stable sort keeps articulations that share a tick in their original order.
    std::stable_sort (expected.articulations.begin(), expected.articulations.end(),
                      [] (const auto& a, const auto& b) { return a.tick < b.tick; });

    // A velocity-0 note-on is a release, so the first sounding note is the first note-on with
    // nonzero velocity.
    const auto firstNote = std::find_if (expected.clip.begin(), expected.clip.end(),
                                         [] (const auto& e) { return (e.bytes[0] & 0xf0) == 0x90 && e.bytes[2] != 0; });
    // Everything is shifted so that this note lands on tick 0, and earlier events clamp to 0. With
    // the note at 300, a controller at 100 and an articulation at 250 all end up at 0. With no
    // sounding note, nothing shifts.
    if (firstNote != expected.clip.end())
    {
        const auto offset = firstNote->tick;
        for (auto& event : expected.clip)
            event.tick = std::max (0, event.tick - offset);
        for (auto& articulation : expected.articulations)
            articulation.tick = std::max (0, articulation.tick - offset);
    }

    // Expected metadata has its texts trimmed and its counts below -1 raised to -1, so -7 comes
    // back as -1.
    if (carriesMetadata (candidate.generation))
    {
        auto g = candidate.generation;
        for (auto* text : { &g.source, &g.modelTier, &g.gatewayModel, &g.providerModel, &g.reasoningEffort, &g.serviceTier,
                            &g.requestId, &g.requestFingerprint, &g.resultMidiFingerprint, &g.responseId })
            *text = text->trim();
        for (auto* count : { &g.elapsedMs, &g.promptTokens, &g.completionTokens, &g.totalTokens })
            *count = std::max (-1, *count);
        expected.generation = g;
    }
    // Seed and variant are expected whenever either is nonzero or metadata is present, with
    // negatives raised to 0. For example, seed -7, variant 0 and no metadata expects seed 0 and
    // variant 0, both present.
    if (candidate.seed != 0 || candidate.variantIndex != 0 || carriesMetadata (candidate.generation))
    {
        expected.seed = std::max (0, candidate.seed);
        expected.variant = std::max (0, candidate.variantIndex);
    }
    return expected;
}

// For 60 rounds, the expectation is computed before the export, the file is imported back, and
// every part is compared. The loop stops at the first failing round so that one fault does not
// flood the log.
TEST (MidiFileRoundTripTest, RandomCandidatesComeBackWithTheirEventsAndMetadata)
{
    RandomClips random (7031);
    TemporaryFolder folder;

    for (int round = 0; round < 60; ++round)
    {
        const auto candidate = random.candidate();
        const auto expected = expectedAfterRoundTrip (candidate);
        const auto file = exportMidiCandidateFile (candidate, folder.path());
        ASSERT_TRUE (file.existsAsFile()) << round;

        const auto result = importMidiClipFile (file);
        ASSERT_TRUE (result.errorMessage.isEmpty()) << round << ": " << result.errorMessage;
        EXPECT_EQ (eventsOf (result.midi), expected.clip) << round;
        EXPECT_EQ (result.articulations, expected.articulations) << round;
        EXPECT_EQ (result.generation.has_value(), expected.generation.has_value()) << round;
        if (result.generation && expected.generation)
        {
            EXPECT_TRUE (*result.generation == *expected.generation) << round;
        }
        EXPECT_EQ (result.candidateSeed, expected.seed) << round;
        EXPECT_EQ (result.variantIndex, expected.variant) << round;
        if (HasFailure())
            break;
    }
}

//==============================================================================
// Clips stored inside other documents.

// The pipeline written out with JUCE's own classes: every event into a
// sequence, matched note pairs, one track at 960 ticks per quarter note.
Bytes juceWrittenClip (const juce::MidiBuffer& clip)
{
    juce::MidiMessageSequence track;
    for (const auto event : clip)
        track.addEvent (event.getMessage(), 0.0);
    // Links each note-on with its note-off before writing.
    track.updateMatchedPairs();
    juce::MidiFile file;
    file.setTicksPerQuarterNote (960);
    file.addTrack (track);
    juce::MemoryOutputStream out;
    // Writes with MIDI file format type 1.
    file.writeTo (out, 1);
    return test::smf::bytesOf (out.getMemoryBlock());
}

std::optional<juce::MidiBuffer> readBack (const Bytes& bytes)
{
    return readMidiClipData (bytes.data(), bytes.size());
}

// Comparing hex strings makes a mismatch show the diverging bytes. 200 random clips must match the
// JUCE writer exactly.
TEST (MidiFileClipDataTest, WritesWhatJucesOwnWriterWrites)
{
    RandomClips random (99);
    for (int round = 0; round < 200; ++round)
    {
        const auto clip = random.clip();
        EXPECT_EQ (test::smf::hexOf (test::smf::bytesOf (writeMidiClipData (clip))), test::smf::hexOf (juceWrittenClip (clip))) << round;
    }

    // The empty clip is pinned to an exact byte string.
    EXPECT_EQ (test::smf::hexOf (test::smf::bytesOf (writeMidiClipData ({}))), "4d546864000000060001000103c04d54726b0000000400ff2f00");
}

TEST (MidiFileClipDataTest, ReadsBackTheKeptEvents)
{
    RandomClips random (5);
    for (int round = 0; round < 100; ++round)
    {
        // Repairs each random clip first, then expects the read to return exactly the repaired
        // events that isKept accepts.
        const auto clip = repairMidiClip (random.clip(), MidiRepairOptions { 0, 127, 1, 127, 1 });
        ClipEvents kept;
        for (const auto& event : eventsOf (clip))
            if (isKept (event))
                kept.push_back (event);

        const auto read = readBack (test::smf::bytesOf (writeMidiClipData (clip)));
        ASSERT_TRUE (read.has_value()) << round;
        EXPECT_EQ (eventsOf (*read), kept) << round;
    }

    const auto empty = readBack (test::smf::bytesOf (writeMidiClipData ({})));
    ASSERT_TRUE (empty.has_value());
    // An empty clip reads back as a present but empty buffer, which is different from the empty
    // optional returned for a refused file.
    EXPECT_TRUE (empty->isEmpty());

    // A re-triggered key comes back with the note-off the writer added for it.
    const auto retriggered = readBack (test::smf::bytesOf (writeMidiClipData (clipOf (parseClipEvents ("0:90 3c 64,240:90 3c 64,480:80 3c 00"))))).value();
    // The inserted note-off sits at tick 240 and is ordered before the re-trigger on the same
    // tick.
    EXPECT_EQ (eventsOf (retriggered), parseClipEvents ("0:90 3c 64,240:80 3c 00,240:90 3c 64,480:80 3c 00"));
}

// Events whose stored bytes are shorter than the message they announce (JUCE 7's
// MidiBuffer::addEvent cuts meta events short; a caller may add a cut message)
// must not swallow the events after them in the stored track.
TEST (MidiFileClipDataTest, CutEventsDoNotSpoilTheEventsAfterThem)
{
    struct Case { const char* name; std::vector<std::uint8_t> bytes; };
    const Case cases[] {
        { "meta event cut by addEvent", { 0xff, 0x01, 0x05, 'h', 'e', 'l', 'l', 'o' } },
        { "note-on without its velocity", { 0x90, 0x3c } },
        { "controller without its value", { 0xb0, 0x01 } },
        { "system exclusive without its end", { 0xf0, 0x7e, 0x01 } },
    };
    for (const auto& [name, bytes] : cases)
    {
        juce::MidiBuffer clip;
        // The cut event sits at tick 0 ahead of a full note. The read must return only that note
        // pair, so the cut event is dropped without taking the next events with it.
        clip.addEvent (bytes.data(), (int) bytes.size(), 0);
        clip.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100), 10);
        clip.addEvent (juce::MidiMessage::noteOff (1, 62), 20);

        const auto read = readBack (test::smf::bytesOf (writeMidiClipData (clip)));
        ASSERT_TRUE (read.has_value()) << name;
        EXPECT_EQ (eventsOf (*read), parseClipEvents ("10:90 3e 64,20:80 3e 00")) << name;
    }
}

TEST (MidiFileClipDataTest, RefusesWhatAStoredClipCannotBe)
{
    using test::smf::Track;
    // Builds a one-track file with the given number of note-ons, keys cycling 0..127, followed by
    // controller-1 events, each one tick after the last.
    const auto manyEvents = [] (int noteOns, int velocity, int controllers)
    {
        Track track;
        for (int i = 0; i < noteOns; ++i)
            track.event (1, { 0x90, (std::uint8_t) (i % 128), (std::uint8_t) velocity });
        for (int i = 0; i < controllers; ++i)
            track.event (1, { 0xb0, 1, 1 });
        return test::smf::file ({ track });
    };
    Track note, late, lateDropped;
    note.event (0, { 0x90, 60, 100 }).event (10, { 0x80, 60, 0 });
    for (int i = 0; i < 9; ++i)   // 9 x 0x0FFFFFFF ticks is past 2^31
    {
        late.event (0x0fffffff, { 0xb0, 1, 1 });
        lateDropped.event (0x0fffffff, { 0xc0, 1 });
    }
    // The size alone exceeds the 8 MiB bound; the contents are all zero bytes.
    Bytes tooLarge (8 * 1024 * 1024 + 1, 0);

    struct Case { const char* name; Bytes bytes; bool accepted; };
    const Case cases[] {
        { "one track", test::smf::file ({ note }), true },
        { "two tracks", test::smf::file ({ note, note }), false },
        { "no track", test::smf::file ({}), false },
        { "events at the bound", manyEvents (0, 0, (int) maxStoredClipEvents - 1), true },
        { "one event over the bound", manyEvents (0, 0, (int) maxStoredClipEvents), false },
        { "4096 note-ons", manyEvents (4096, 100, 0), true },
        { "4097 note-ons", manyEvents (4097, 100, 0), false },
        { "4097 note-ons of velocity 0", manyEvents (4097, 0, 0), true },
        { "tick above int range", test::smf::file ({ late }), false },
        { "only dropped events above int range", test::smf::file ({ lateDropped }), true },
        { "not MIDI", Bytes { 'n', 'o', 'p', 'e' }, false },
        { "empty", Bytes {}, false },
        { "over 8 MiB", tooLarge, false },
    };
    for (const auto& [name, bytes, accepted] : cases)
        EXPECT_EQ (readBack (bytes).has_value(), accepted) << name;

    // Dropped kinds: program change, tempo, text, controller 7.
    Track mixed;
    mixed.event (0, { 0xc0, 5 }).event (0, { 0xff, 0x51, 0x03, 0x07, 0xa1, 0x20 }).text (0, "hello")
        .event (0, { 0xb0, 7, 100 }).event (0, { 0xb0, 64, 127 }).event (10, { 0xe0, 0, 0x50 });
    // Of the six events, only the sustain controller and the pitch bend survive.
    EXPECT_EQ (eventsOf (readBack (test::smf::file ({ mixed })).value()), parseClipEvents ("0:b0 40 7f,10:e0 00 50"));
}

//==============================================================================
// Storing is a fixed point: after the first store, storing and restoring
// changes nothing, however often it is repeated.

// Clips crowded onto few ticks and keys: re-triggers within one tick, notes
// that start and end in one tick, note-offs without notes, velocity-0
// note-ons, and the other kept and dropped kinds.
juce::MidiBuffer crowdedClip (std::mt19937& random)
{
    // Seven tick slots 120 apart, two channels and three keys make collisions on one tick and one
    // key frequent.
    const auto between = [&random] (int low, int high) { return std::uniform_int_distribution<int> (low, high) (random); };
    MidiBufferBuilder builder;
    const auto count = between (0, 80);
    for (int i = 0; i < count; ++i)
    {
        const auto tick = between (0, 6) * 120;
        const auto channel = (std::uint8_t) between (0, 1);
        const auto key = (std::uint8_t) between (60, 62);
        switch (between (0, 7))
        {
            case 0: case 1: case 2: builder.addShort (tick, 0x90 | channel, key, (std::uint8_t) between (1, 127)); break;
            case 3: builder.addShort (tick, 0x80 | channel, key, (std::uint8_t) between (0, 127)); break;
            // A velocity-0 note-on is the release spelling that the filters here treat as a
            // note-off.
            case 4: builder.addShort (tick, 0x90 | channel, key, 0); break;
            case 5: builder.addShort (tick, 0xb0 | channel, 64, (std::uint8_t) between (0, 127)); break;
            case 6: builder.addShort (tick, 0xc0 | channel, (std::uint8_t) between (0, 127)); break;
            default: builder.addShort (tick, 0xb0 | channel, 7, 100); break;
        }
    }
    return builder.build();
}

juce::Array<juce::File> importableCorpusFiles()
{
    juce::Array<juce::File> files;
    // Scans one system folder, without recursion, and keeps only the files that import without
    // error. A missing folder yields an empty list.
    for (const auto& file : juce::File ("/usr/share/games/openttd/baseset/openmsx").findChildFiles (juce::File::findFiles, false, "*.mid"))
        if (importMidiClipFile (file).errorMessage.isEmpty())
            files.add (file);
    // Sorting gives a stable file order from run to run.
    files.sort();
    return files;
}

// Stores and restores 100 times; every store after the first writes the
// same bytes and every restore gives the same clip.
void expectFixedPointFrom (const juce::MidiBuffer& clip, const std::string& label, int cycles = 100)
{
    // The first store may change the clip, for example by adding note-offs, so the fixed point is
    // measured from the first restore, not from the input.
    const auto first = readBack (test::smf::bytesOf (writeMidiClipData (clip)));
    ASSERT_TRUE (first.has_value()) << label;
    const auto firstEvents = eventsOf (*first);
    const auto firstBytes = test::smf::bytesOf (writeMidiClipData (*first));

    auto current = *first;
    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        const auto bytes = test::smf::bytesOf (writeMidiClipData (current));
        // ASSERT here returns only from this helper, so callers check HasFatalFailure to stop.
        ASSERT_EQ (bytes, firstBytes) << label << " cycle " << cycle;
        const auto restored = readBack (bytes);
        ASSERT_TRUE (restored.has_value()) << label << " cycle " << cycle;
        ASSERT_EQ (eventsOf (*restored), firstEvents) << label << " cycle " << cycle;
        current = *restored;
    }
}

TEST (MidiFileClipDataTest, StoreAndRestoreIsAFixedPointForRandomClips)
{
    std::mt19937 random (17);
    RandomClips spread (18);
    for (int round = 0; round < 300; ++round)
    {
        expectFixedPointFrom (crowdedClip (random), "crowded " + std::to_string (round));
        expectFixedPointFrom (spread.clip(), "spread " + std::to_string (round));
        // Stops after the first fatal failure inside expectFixedPointFrom; the helper's ASSERTs
        // cannot end the test themselves.
        if (HasFatalFailure())
            return;
    }

    // The case that used to gain a note-off on every cycle.
    const auto twice = clipOf (parseClipEvents ("0:90 3c 64,0:90 3c 64,480:80 3c 00,480:80 3c 00"));
    const auto stored = readBack (test::smf::bytesOf (writeMidiClipData (twice))).value();
    // The first store inserts one note-off at tick 0 between the two note-ons and keeps both
    // note-offs at 480.
    EXPECT_EQ (eventsOf (stored), parseClipEvents ("0:90 3c 64,0:80 3c 00,0:90 3c 64,480:80 3c 00,480:80 3c 00"));
    expectFixedPointFrom (twice, "two note-ons of one key on one tick");
}

// A clip already in the stored order comes back exactly: restore (store (x)) == x.
TEST (MidiFileClipDataTest, StoredClipsComeBackExactly)
{
    std::mt19937 random (23);
    for (int round = 0; round < 200; ++round)
    {
        // x is already the result of one store and restore, so it is in stored order and one more
        // round trip must return it unchanged.
        const auto x = readBack (test::smf::bytesOf (writeMidiClipData (crowdedClip (random)))).value();
        EXPECT_EQ (eventsOf (readBack (test::smf::bytesOf (writeMidiClipData (x))).value()), eventsOf (x)) << round;
    }
}

TEST (MidiFileClipDataTest, EveryImportableRealFileIsAFixedPoint)
{
    const auto files = importableCorpusFiles();
    // Needs at least 25 importable files, so an absent or sparse folder fails the test rather than
    // passing it with nothing checked.
    ASSERT_GE (files.size(), 25) << "the openttd-openmsx package is not installed (scripts/install-deps.sh installs it)";
    for (const auto& file : files)
    {
        const auto imported = importMidiClipFile (file).midi;
        const auto label = file.getFileName().toStdString();

        // A clip cleaned up as the workbench does after an import comes back
        // exactly; the merged clip as read may gain note-offs once, where
        // tracks share a channel and key.
        const auto repaired = repairMidiClip (imported, MidiRepairOptions { 0, 127, 1, 127, 1 });
        // The repaired clip must come back exactly on its very first store, before any fixed-point
        // cycles.
        EXPECT_EQ (eventsOf (readBack (test::smf::bytesOf (writeMidiClipData (repaired))).value()), eventsOf (repaired)) << label;
        expectFixedPointFrom (repaired, label + " repaired", 10);
        // The unrepaired clip is only required to settle after its first store, and it runs 10
        // cycles.
        expectFixedPointFrom (imported, label, 10);   // the saved-state test runs 100 cycles
    }
}
} // namespace
} // namespace tavo::melody
