/*
 * Checks that a MidiCandidate becomes a one-track Standard MIDI File at 960 ticks per quarter note
 * whose bytes match what the golden script printed, and that mido and midicsv read it back the
 * same way. Other tests pin down several rules: when the generation text is written, how titles
 * become file names within 200 UTF-8 bytes, that repeated exports add "(2)" instead of
 * overwriting, that failing exports leave nothing behind, and that the exported clip has hanging
 * notes closed and program changes and volume controllers dropped. golden() re-reads the golden
 * file on each call, and the candidate builders return fresh values so each test can alter its
 * own.
 */
#include "MidiFileTestSupport.h"
#include "melody/common/Utf8.h"
#include "melody/midi/MidiFileIO.h"

#include <gtest/gtest.h>

#include <map>

namespace tavo::melody
{
namespace
{
using test::TemporaryFolder;
using test::clipevents::clipOf;
using test::clipevents::parseClipEvents;

// What make_midi_file_golden.py printed: "name value" per line.
std::map<juce::String, juce::String> golden()
{
    // Each non-empty line splits at its first space into key and value; a repeated key keeps the
    // last line's value.
    std::map<juce::String, juce::String> values;
    juce::StringArray lines;
    lines.addLines (test::testSourceFile ("midi/golden/midi_file_golden.txt").loadFileAsString());
    for (const auto& line : lines)
        if (line.isNotEmpty())
            values[line.upToFirstOccurrenceOf (" ", false, false)] = line.fromFirstOccurrenceOf (" ", false, false);
    return values;
}

// The candidate the golden script describes.
MidiCandidate goldenCandidate()
{
    MidiCandidate candidate;
    candidate.id = "golden";
    candidate.title = utf8 ("Golden 旋律");
    candidate.role = "melody";
    // Sixteen events as tick:status and data hex; the program change (c0 05) and the volume
    // controller (b0 07 64) are the two the export drops, which leaves the 14 that mido counts
    // below.
    candidate.midi = clipOf (parseClipEvents (
        "0:90 3c 64,0:90 40 50,0:b0 40 7f,0:c0 05,0:b0 07 64,240:e0 00 50,480:80 3c 00,480:80 40 00,480:d0 20,"
        "720:a0 43 10,960:91 24 70,960:e0 00 40,960:d0 00,960:a0 43 00,1440:81 24 00,1440:b0 40 00"));
    // Fields run tick, duration, name, channel; the set mixes a padded Chinese name, a blank name,
    // a negative tick and duration, and a zero duration, and the padded name comes back trimmed in
    // the mido test.
    candidate.articulations = {
        { 0, 960, "legato", 1 },
        { 480, 240, utf8 (" 连奏 "), 0 },
        { 100, 10, "   ", 2 },
        { -10, -5, "staccato", 20 },
        { 1440, 0, "accent", 2 },
    };
    // Fields run source, modelTier, gatewayModel, providerModel, reasoningEffort, serviceTier,
    // requestId, requestFingerprint, resultMidiFingerprint, responseId, elapsedMs, replayCacheHit,
    // promptTokens, completionTokens, totalTokens; the empty providerModel, blank serviceTier and
    // completionTokens of -1 are the ones missing from the JSON keys checked below.
    candidate.generation = { "tavo-ai-gateway", " pro ", "tavo-large", "", "medium", "  ",
                             "tavo-melody-1700000000000", "0123456789abcdef", "fedcba9876543210", "resp_1",
                             1234, false, 100, -1, 0 };
    candidate.seed = 42;
    candidate.variantIndex = 1;
    return candidate;
}

// A single note from tick 0 to 480 with every other field at its default, the baseline that writes
// no generation text.
MidiCandidate noteOnlyCandidate()
{
    MidiCandidate candidate;
    candidate.midi = clipOf (parseClipEvents ("0:90 3c 64,480:80 3c 00"));
    return candidate;
}

// The texts of a file's text events, read by JUCE's own reader.
juce::StringArray textEventsOf (const juce::MemoryBlock& bytes)
{
    // Returns the single entry "unreadable" when JUCE can't parse the bytes or finds other than
    // one track, so a comparison fails with a visible reason instead of an empty list.
    juce::MemoryInputStream in (bytes, false);
    juce::MidiFile file;
    juce::StringArray texts;
    if (! file.readFrom (in, false) || file.getNumTracks() != 1)
        return { "unreadable" };
    for (const auto* holder : *file.getTrack (0))
        if (holder->message.isTextMetaEvent())
            texts.add (holder->message.getTextFromTextMetaEvent());
    return texts;
}

TEST (MidiFileExportTest, WritesTheGoldenBytes)
{
    // midiCandidateFileData builds the bytes in memory, and comparing them as hex makes a mismatch
    // print readably; the file export below must write the same bytes.
    const auto expected = test::smf::bytesFromHex (golden().at ("smf"));
    ASSERT_FALSE (expected.empty());
    EXPECT_EQ (test::smf::hexOf (test::smf::bytesOf (midiCandidateFileData (goldenCandidate()))), test::smf::hexOf (expected));

    TemporaryFolder folder;
    const auto written = exportMidiCandidateFile (goldenCandidate(), folder.path());
    // The title's Chinese characters survive into the file name, with ".mid" appended.
    EXPECT_EQ (written, folder.path().getChildFile (utf8 ("Golden 旋律.mid")));
    EXPECT_EQ (test::smf::readFile (written), expected);
}

TEST (MidiFileExportTest, IndependentToolsReadTheExportedFile)
{
    TemporaryFolder folder;
    const auto written = exportMidiCandidateFile (goldenCandidate(), folder.path());
    ASSERT_TRUE (written.existsAsFile());

    bool ok = false;
    // mido parses the file without JUCE and prints JSON describing it; when the script fails, ok
    // is false and its output is shown.
    const auto output = test::runSystemPython ("midi/tools/read_midi_with_mido.py", { written.getFullPathName() }, ok);
    ASSERT_TRUE (ok) << output;
    const auto read = juce::JSON::parse (output);

    EXPECT_EQ ((int) read["type"], 1);
    EXPECT_EQ ((int) read["tracks"], 1);
    EXPECT_EQ ((int) read["ticksPerBeat"], 960);
    EXPECT_EQ (read["events"].size(), 14);   // the clip without the program change and controller 7

    const auto* texts = read["texts"].getArray();
    ASSERT_NE (texts, nullptr);
    // Index 0 holds the generation record and index 3 the articulation whose padded name is
    // written trimmed; within each entry, index 1 is the tick and index 2 the text.
    ASSERT_EQ (texts->size(), 5);
    EXPECT_EQ ((*texts)[0][2].toString(), juce::String (generationMetadataPrefix) + golden().at ("generation"));
    EXPECT_EQ ((*texts)[3][2].toString(), utf8 ("Tavo articulation JSON: {\"name\":\"连奏\",\"durationTicks\":240,\"channel\":1}"));
    EXPECT_EQ ((int) (*texts)[3][1], 480);

    juce::StringArray keys;
    for (const auto& key : *read["jsonKeys"][0].getArray())
        keys.add (key.toString());
    // Generation JSON keys in written order: from goldenCandidate the empty providerModel, blank
    // serviceTier and completionTokens of -1 are left out, while totalTokens 0 and replayCacheHit
    // false are kept.
    EXPECT_EQ (keys.joinIntoString (","),
               "source,modelTier,gatewayModel,reasoningEffort,requestId,requestFingerprint,resultMidiFingerprint,"
               "responseId,elapsedMs,replayCacheHit,promptTokens,totalTokens,candidateSeed,variantIndex");
    // Articulation JSON keys in their written order.
    EXPECT_EQ (juce::JSON::toString (read["jsonKeys"][1], true), "[\"name\", \"durationTicks\", \"channel\"]");

    const auto csv = folder.child ("golden.csv");
    // midicsv, a third reader, converts the file to CSV, whose bytes must equal the golden CSV
    // hex.
    ASSERT_TRUE (test::smf::runCommand ({ "midicsv", written.getFullPathName(), csv.getFullPathName() }));
    EXPECT_EQ (test::smf::hexOf (test::smf::readFile (csv)), golden().at ("csv").toStdString());
}

TEST (MidiFileExportTest, GenerationTextOnlyWhenTheCandidateCarriesSomething)
{
    // Pairs a candidate with the exact generation JSON expected, where empty means the file holds
    // no text event at all.
    struct Case
    {
        const char* name;
        MidiCandidate candidate;
        juce::String expectedJson;   // empty: no generation text
    };
    // Blank strings count as nothing, but a promptTokens of 0, a true cache flag, a nonzero
    // variant or a negative seed is enough; once anything is written, replayCacheHit,
    // candidateSeed and variantIndex appear even at false or 0.
    auto cacheHitOnly = noteOnlyCandidate();
    cacheHitOnly.generation.replayCacheHit = true;
    auto negativeSeed = noteOnlyCandidate();
    negativeSeed.seed = -5;
    auto blankStrings = noteOnlyCandidate();
    blankStrings.generation.source = "   ";
    blankStrings.generation.responseId = "\t";
    auto zeroTokens = noteOnlyCandidate();
    zeroTokens.generation.promptTokens = 0;
    auto variantOnly = noteOnlyCandidate();
    variantOnly.variantIndex = 3;

    const Case cases[] {
        { "defaults", noteOnlyCandidate(), {} },
        { "blank strings", blankStrings, {} },
        { "cache hit only", cacheHitOnly, golden().at ("generation-cache-hit-only") },
        { "negative seed", negativeSeed, golden().at ("generation-negative-seed") },
        { "zero tokens", zeroTokens, "{\"replayCacheHit\":false,\"promptTokens\":0,\"candidateSeed\":0,\"variantIndex\":0}" },
        { "variant only", variantOnly, "{\"replayCacheHit\":false,\"candidateSeed\":0,\"variantIndex\":3}" },
    };
    for (const auto& [name, candidate, expectedJson] : cases)
    {
        // The note-only candidate has no articulations, so the text list is either empty or the
        // generation record alone.
        const auto texts = textEventsOf (midiCandidateFileData (candidate));
        if (expectedJson.isEmpty())
            EXPECT_TRUE (texts.isEmpty()) << name << ": " << texts.joinIntoString ("|");
        else
            EXPECT_EQ (texts.joinIntoString ("|"), juce::String (generationMetadataPrefix) + expectedJson) << name;
    }
}

TEST (MidiFileExportTest, FileNamesStayInsideTheFolderAndWithinTheNameLimit)
{
    // 128 three-byte characters (384 bytes), and one ASCII letter plus 100 four-byte emoji (401
    // bytes), both need cutting to fit 200 bytes.
    juce::String longChinese;
    for (int i = 0; i < 128; ++i)
        longChinese += utf8 ("旋");
    juce::String longMixed = "a";
    for (int i = 0; i < 100; ++i)
        longMixed += utf8 ("😀");

    struct Case
    {
        juce::String title;
        juce::String expected;
    };
    // Spaces around the title, the listed punctuation and path separators, and leading '~', '.'
    // and spaces are removed, while a trailing dot stays; a title left empty, such as "..", falls
    // back to the default name. Long titles are cut at whole characters: one more 旋 would give 201
    // bytes, and so would one more emoji.
    const Case cases[] {
        { "  Night Drive  ", "Night Drive" },
        { "", "Tavo Melody Candidate" },
        { "\"#@,;:<>*^|?\\/", "Tavo Melody Candidate" },
        { "a/b:c", "abc" },
        { "~evil", "evil" },
        { "~/Desktop/x", "Desktopx" },
        { ".hidden", "hidden" },
        { "..", "Tavo Melody Candidate" },
        { " . ~ .name", "name" },
        { "name.", "name." },
        { longChinese, longChinese.substring (0, 66) },   // 66 x 3 bytes = 198
        { longMixed, longMixed.substring (0, 50) },       // 1 + 49 x 4 bytes = 197
    };
    for (const auto& [title, expected] : cases)
    {
        const auto name = midiExportFileName (title);
        EXPECT_EQ (name, expected) << title;
        // The limit is on UTF-8 bytes, not characters.
        EXPECT_LE ((int) name.getNumBytesAsUTF8(), 200) << title;
    }
}

TEST (MidiFileExportTest, ExportsNeverLeaveTheFolderOrOverwrite)
{
    TemporaryFolder folder;
    const auto target = folder.child ("library/Tavo Records/Tavo Melody");

    juce::String longChinese;
    for (int i = 0; i < 128; ++i)
        longChinese += utf8 ("旋");

    // Exports run in order into one folder, so each expected name depends on the earlier ones: "
    // " falls back to the same default as "" and gets "(2)", "evil" meets the file that "~evil"
    // produced, and the second long title meets the first.
    const std::pair<juce::String, juce::String> exports[] {
        { "", "Tavo Melody Candidate.mid" },
        { "   ", "Tavo Melody Candidate(2).mid" },
        { "~evil", "evil.mid" },
        { ".hidden", "hidden.mid" },
        { "evil", "evil(2).mid" },
        { longChinese, longChinese.substring (0, 66) + ".mid" },
        { longChinese, longChinese.substring (0, 66) + "(2).mid" },
    };
    for (const auto& [title, expectedName] : exports)
    {
        auto candidate = noteOnlyCandidate();
        candidate.title = title;
        const auto written = exportMidiCandidateFile (candidate, target);
        EXPECT_EQ (written, target.getChildFile (expectedName)) << title;
        EXPECT_TRUE (written.existsAsFile()) << title;
    }

    // Nothing else was written, in the folder or around it.
    EXPECT_EQ (target.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false).size(), 7);
    // A recursive search finds no temporary file left behind.
    EXPECT_EQ (target.findChildFiles (juce::File::findFilesAndDirectories, true, "*_temp*").size(), 0);
    // Across the whole temporary folder only evil.mid and evil(2).mid match, so "~evil" wrote
    // nothing outside target.
    EXPECT_EQ (folder.path().findChildFiles (juce::File::findFilesAndDirectories, true, "evil*").size(), 2);
}

TEST (MidiFileExportTest, FailuresWriteNothing)
{
    TemporaryFolder folder;
    const auto plainFile = folder.child ("not-a-folder");
    plainFile.replaceWithText ("x");

    auto farArticulation = noteOnlyCandidate();
    // The clip ends at 480: a delta time holds at most 0x0FFFFFFF ticks.
    farArticulation.articulations = { { 480 + 0x10000000, 0, "late", 1 } };
    // One tick nearer, the delta from 480 is exactly 0x0FFFFFFF, and the export succeeds.
    auto lastStorable = noteOnlyCandidate();
    lastStorable.articulations = { { 480 + 0x0fffffff, 0, "late", 1 } };

    // Each failure returns a default juce::File: no folder, a plain file used as the folder, and a
    // folder path below a plain file.
    EXPECT_EQ (exportMidiCandidateFile (noteOnlyCandidate(), juce::File()), juce::File());
    EXPECT_EQ (exportMidiCandidateFile (noteOnlyCandidate(), plainFile), juce::File());
    EXPECT_EQ (exportMidiCandidateFile (noteOnlyCandidate(), plainFile.getChildFile ("below")), juce::File());
    // An articulation too far to store fails the file export, and the in-memory data for it comes
    // back empty.
    EXPECT_EQ (exportMidiCandidateFile (farArticulation, folder.child ("far")), juce::File());
    EXPECT_TRUE (midiCandidateFileData (farArticulation).isEmpty());
    EXPECT_TRUE (exportMidiCandidateFile (lastStorable, folder.child ("far")).existsAsFile());

    // The folder "far" holds only lastStorable's file, so the failed export before it left no
    // partial file.
    EXPECT_EQ (folder.child ("far").getNumberOfChildFiles (juce::File::findFiles), 1);
    // The plain file keeps its content: using it as a folder neither replaced nor removed it.
    EXPECT_TRUE (plainFile.existsAsFile());
    EXPECT_EQ (plainFile.loadFileAsString(), "x");
}

TEST (MidiFileExportTest, ExportedClipIsRepairedAndFiltered)
{
    // A hanging note, a re-trigger, sustain left down, a program change and a
    // volume controller.
    MidiCandidate candidate;
    // c0 is a program change, b0 07 volume and b0 40 the sustain pedal; 90 40 00 is a velocity-0
    // note-on for a key that never sounded.
    candidate.midi = clipOf (parseClipEvents ("0:c0 05,0:b0 07 64,0:90 3c 64,0:b0 40 7f,240:90 3c 64,480:90 40 00"));
    const auto bytes = midiCandidateFileData (candidate);
    juce::MemoryInputStream in (bytes, false);
    juce::MidiFile file;
    // readFrom keeps timestamps in file ticks, so with a 960 division they equal clip ticks.
    ASSERT_TRUE (file.readFrom (in, false));
    ASSERT_EQ (file.getNumTracks(), 1);
    EXPECT_EQ ((int) file.getTimeFormat(), 960);

    test::clipevents::ClipEvents events;
    for (const auto* holder : *file.getTrack (0))
    {
        const auto& message = holder->message;
        // End-of-track is skipped because it is not a clip event.
        if (! message.isEndOfTrackMetaEvent())
            events.push_back ({ (int) message.getTimeStamp(),
                                std::vector<std::uint8_t> (message.getRawData(), message.getRawData() + message.getRawDataSize()) });
    }
    // Note 3c is closed one tick before its re-trigger (239), the re-triggered note and the
    // sustain pedal end at 480, and the program change, the volume controller and the stray
    // velocity-0 note-on are gone.
    EXPECT_EQ (events, parseClipEvents ("0:90 3c 64,0:b0 40 7f,239:80 3c 00,240:90 3c 64,480:80 3c 00,480:b0 40 00"));
}
} // namespace
} // namespace tavo::melody
