// The host-project state: the exact bytes written, what a restore accepts and
// repairs, what it refuses (changing nothing), and hostile documents.
#include "LargestSession.h"
#include "PluginTestSupport.h"
#include "SavedState.h"
#include "SavedStateDetail.h"

#include "melody/common/Utf8.h"
#include "melody/common/XmlShapeCheck.h"
#include "melody/midi/MidiFileIO.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <random>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tavo::melody::test
{
namespace
{
//==============================================================================
// The session of the independent reference (tests/plugin/golden/make_state_golden.py).

TavoMelodyUiState referenceSettings()
{
    // The settings a restore repairs are chosen on purpose. The seed -5 and the pitch classes 12
    // and -1 are written as they are, and ReferenceBlockRestoresWithItsRepairs expects the seed to
    // come back as 0 and the pitch classes as {0, 4, 7}.
    TavoMelodyUiState settings;
    settings.modelTier = "Vantor";
    settings.keyRoot = "F#";
    settings.scale = utf8 ("多利亚");
    settings.style = "Lo-fi";
    settings.emotion = utf8 ("温暖");
    settings.role = utf8 ("旋律");
    settings.instrument = "Rhodes";
    settings.bars = "4";
    settings.density = utf8 ("适中");
    settings.groove = utf8 ("摇摆");
    settings.complexity = utf8 ("复杂");
    settings.variationAmount = utf8 ("大");
    settings.operation = utf8 ("变奏");
    // Quotes, an ampersand, angle brackets, a newline and non-ASCII text make the writer's
    // escaping part of the reference bytes.
    settings.prompt = utf8 ("Warm & \"dusty\" <keys>\nline 2 `^` 雨");
    settings.generationSeed = -5;
    settings.allowedPitchClasses = { 0, 4, 12, -1, 7 };
    settings.onboardingFirstSuccessCompleted = true;
    settings.onboardingSkipped = false;
    return settings;
}

MidiCandidateSession referenceCandidates()
{
    MidiCandidate first;
    first.id = "cand-1";
    first.title = "Night Bass";
    first.role = "bass";
    first.seed = 42;
    first.variantIndex = 1;
    first.generation = { "tavo-ai-gateway", "Lumo", "gw-model", "provider/x", "low", "",
                         "tavo-melody-1700000000000", "0123456789abcdef0123456789abcdef", "fedcba9876543210",
                         "resp-1", 1234, true, 10, 20, 30 };
    // The program change at tick 480 is written into the reference bytes but is not kept by a
    // restore. The event at tick 200000 reaches far past the notes.
    first.midi = clipOf ({ { 0, { 0x90, 36, 100 } }, { 0, { 0xb0, 64, 127 } }, { 480, { 0x80, 36, 0 } },
                           { 480, { 0xe0, 0, 80 } }, { 480, { 0xc0, 5 } }, { 960, { 0x91, 48, 80 } },
                           { 1920, { 0x81, 48, 0 } }, { 200000, { 0xb0, 1, 16 } } });
    // The articulations hold a negative tick and duration, channels 0 and 20, a name padded with
    // spaces and a blank name. On restore the first two are clamped and trimmed, and the third is
    // dropped.
    first.articulations = { { -3, 120, "legato", 0 }, { 960, -5, "  staccato  ", 20 }, { 10, 10, "   ", 1 } };

    // Every field of the second candidate keeps its default except the title and the negative
    // seed, so the writer's output for default values is fixed as well.
    MidiCandidate second;
    second.title = utf8 ("空");
    second.seed = -7;

    // selectedIndex 1 selects the second candidate.
    return { { first, second }, 1 };
}

juce::StringArray goldenLines()
{
    juce::StringArray lines;
    lines.addLines (testSourceFile ("plugin/golden/state_golden.txt").loadFileAsString());
    return lines;
}

juce::MemoryBlock goldenBlock()
{
    juce::MemoryBlock block;
    block.loadFromHexString (goldenLines()[1]);
    return block;
}

std::string xmlTextOf (const juce::MemoryBlock& block)
{
    // The text starts 8 bytes into the block: the refused cases show a magic number at byte 0 and
    // a text length at byte 4. The final byte is left out. A block of 9 bytes or fewer gives an
    // empty string.
    return block.getSize() > 9 ? std::string (static_cast<const char*> (block.getData()) + 8, block.getSize() - 9) : std::string();
}

// A processor holding a session that differs from the defaults everywhere.
std::unique_ptr<TavoMelodyAudioProcessor> processorWithSession()
{
    // Every setting below, plus one candidate, differs from a fresh processor's defaults. A
    // restore that changed anything would therefore show up in expectUnchanged.
    auto processor = std::make_unique<TavoMelodyAudioProcessor>();
    TavoMelodyUiState settings;
    settings.modelTier = "Zentra";
    settings.prompt = "keep me";
    settings.generationSeed = 77;
    settings.allowedPitchClasses = { 1, 6 };
    settings.onboardingSkipped = true;

    MidiCandidate old;
    old.id = "old";
    old.midi = clipOf ({ { 0, { 0x90, 60, 90 } }, { 960, { 0x80, 60, 0 } } });
    // Revision 0 matches a fresh processor, so this session is installed.
    processor->setSessionIfRestoreRevisionMatches (settings, { { old }, 0 }, 0);
    return processor;
}

// An equal revision shows that no restore was applied, and the settings and candidates are
// compared in full on top of that.
void expectUnchanged (const ProcessorSession& before, const TavoMelodyAudioProcessor& processor)
{
    const auto after = sessionOf (processor);
    EXPECT_EQ (after.revision, before.revision);
    EXPECT_TRUE (after.uiState == before.uiState);
    expectSameSession (after.candidates, before.candidates);
}

//==============================================================================
// Hand-made documents and MIDI payloads (written here byte by byte, not by the
// code under test).

void appendVariableLength (std::string& out, std::uint32_t value)
{
    // These are MIDI variable-length numbers, 7 bits per byte, with the high bit set on every byte
    // but the last. Worked example: 200 gives 0x48, then 200 >> 7 is 1, which is placed in front
    // as 0x81, so the bytes are 81 48.
    std::string groups (1, (char) (value & 0x7f));
    while ((value >>= 7) != 0)
        groups.insert (groups.begin(), (char) ((value & 0x7f) | 0x80));
    out += groups;
}

struct FileEvent
{
    std::uint32_t delta;
    std::vector<std::uint8_t> bytes;
};

std::string trackChunk (const std::vector<FileEvent>& events)
{
    std::string body;
    for (const auto& event : events)
    {
        appendVariableLength (body, event.delta);
        body.append (event.bytes.begin(), event.bytes.end());
    }
    // Every track ends with an end-of-track meta event at delta 0, after the given events.
    body += std::string ("\x00\xff\x2f\x00", 4);

    std::string chunk = "MTrk";
    // The chunk length is written big-endian over four bytes.
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk += (char) ((body.size() >> shift) & 0xff);
    return chunk + body;
}

std::string midiFile (const std::vector<std::vector<FileEvent>>& tracks)
{
    // The header declares format 1. The track count is written as a zero high byte and then the
    // low byte of tracks.size().
    std::string file ("MThd\x00\x00\x00\x06\x00\x01", 10);
    file += (char) 0;
    file += (char) tracks.size();
    // 0x03c0 is 960, the same value candidateSetXml declares as ticksPerQuarter.
    file += std::string ("\x03\xc0", 2);   // 960 ticks per quarter note
    for (const auto& track : tracks)
        file += trackChunk (track);
    return file;
}

std::string base64Of (const std::string& bytes)
{
    return juce::Base64::toBase64 (bytes.data(), bytes.size()).toStdString();
}

std::string payloadOf (const std::vector<FileEvent>& events)
{
    // Every payload built this way is a single-track file.
    return base64Of (midiFile ({ events }));
}

std::vector<FileEvent> repeated (std::size_t count, const FileEvent& event)
{
    return std::vector<FileEvent> (count, event);
}

// twoNotes is the default payload: a note-on at tick 0 and its note-off at tick 480.
const std::string twoNotes = payloadOf ({ { 0, { 0x90, 60, 100 } }, { 480, { 0x80, 60, 0 } } });

// Without children the element is self-closing. With them, the children go between an opening and
// a closing tag.
std::string candidateXml (const std::string& attributes, const std::string& payload = twoNotes,
                          const std::string& children = {})
{
    std::string xml = "<MidiCandidate " + attributes + " midiBase64=\"" + payload + "\"";
    return children.empty() ? xml + "/>" : xml + ">" + children + "</MidiCandidate>";
}

std::string stateXml (const std::string& rootAttributes, const std::string& children)
{
    return "<TavoMelodyState version=\"5\" " + rootAttributes + ">" + children + "</TavoMelodyState>";
}

std::string candidateSetXml (const std::string& candidates, const std::string& attributes = "selectedIndex=\"0\"")
{
    return "<MidiCandidateSet " + attributes + " ticksPerQuarter=\"960\">" + candidates + "</MidiCandidateSet>";
}

// Restores one candidate next to a changed model tier.
std::string withCandidate (const std::string& candidate)
{
    // The changed model tier shows whether a document was applied as a whole. In the refused cases
    // it must stay unchanged along with the candidate.
    return stateXml ("modelTier=\"CHANGED\"", candidateSetXml (candidate));
}

std::string repeatedText (const std::string& unit, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += unit;
    return text;
}

//==============================================================================

TEST (SavedStateWriter, WritesTheReferenceBytes)
{
    TavoMelodyAudioProcessor processor;
    processor.setSessionIfRestoreRevisionMatches (referenceSettings(), referenceCandidates(), 0);

    const auto block = savedStateOf (processor);
    const auto expected = goldenBlock();
    // If the reference file is missing, the hex decodes to an empty block, and this stops the test
    // before the comparisons below.
    ASSERT_GT (expected.getSize(), 0u);
    // The XML text must equal the reference line after the XML declaration and one space. The
    // block comparison then also covers the 8-byte head and the final byte.
    EXPECT_EQ (xmlTextOf (block), "<?xml version=\"1.0\" encoding=\"UTF-8\"?> " + goldenLines()[0].toStdString());
    EXPECT_TRUE (block == expected);
}

TEST (SavedStateWriter, EmptySessionWritesAnEmptyCandidateSet)
{
    TavoMelodyUiState settings;
    // Pitch classes that are all out of range are written as an empty element, and an empty
    // candidate list is written with selectedIndex -1.
    settings.allowedPitchClasses = { 12, -1 };
    const auto text = xmlTextOf (writeSavedState (settings, {}));
    EXPECT_NE (text.find ("<AllowedPitchClasses/><MidiCandidateSet selectedIndex=\"-1\" ticksPerQuarter=\"960\"/>"),
               std::string::npos) << text;
}

TEST (SavedStateRestore, ReferenceBlockRestoresWithItsRepairs)
{
    TavoMelodyAudioProcessor processor;
    restore (processor, goldenBlock());
    const auto restored = sessionOf (processor);

    auto settings = referenceSettings();
    settings.generationSeed = 0;
    settings.allowedPitchClasses = { 0, 4, 7 };
    // A fresh processor starts at revision 0, and one accepted restore raises it to 1.
    EXPECT_EQ (restored.revision, 1u);
    EXPECT_TRUE (restored.uiState == settings);

    auto expected = referenceCandidates();
    auto& first = expected.candidates[0];
    // Apart from the dropped program change, the clip comes back unchanged, including the events
    // that share ticks 0 and 480 and the far event at 200000.
    first.midi = clipOf ({ { 0, { 0x90, 36, 100 } }, { 0, { 0xb0, 64, 127 } }, { 480, { 0x80, 36, 0 } },
                           { 480, { 0xe0, 0, 80 } }, { 960, { 0x91, 48, 80 } }, { 1920, { 0x81, 48, 0 } },
                           { 200000, { 0xb0, 1, 16 } } });   // the program change is not kept
    // Both articulations are repaired: tick -3 becomes 0, channel 0 becomes 1, duration -5 becomes
    // 0, the padded name is trimmed and channel 20 becomes 16. The blank-named third articulation
    // is dropped.
    first.articulations = { { 0, 120, "legato", 1 }, { 960, 0, "staccato", 16 } };
    expectSameSession (restored.candidates, expected);
}

TEST (SavedStateRestore, RestoredStateSavesBackByteEqual)
{
    TavoMelodyAudioProcessor first;
    restore (first, goldenBlock());
    const auto saved = savedStateOf (first);

    TavoMelodyAudioProcessor second;
    restore (second, saved);
    EXPECT_EQ (sessionOf (second).revision, 1u);
    // A restored session saves to the same bytes, so a state the writer produced from a restore is
    // itself stable.
    EXPECT_TRUE (savedStateOf (second) == saved);
}

//==============================================================================
// What a restore accepts, and how it repairs values.

struct AcceptedCase
{
    const char* name;
    std::string xml;
    // check receives the sessions from before and after the restore, so a case can require a
    // setting to be kept as well as to be changed.
    std::function<void (const ProcessorSession& before, const ProcessorSession& after)> check;
};

TEST (SavedStateRestore, AcceptedDocuments)
{
    const std::vector<AcceptedCase> cases {
        { "empty candidate set", stateXml ("", candidateSetXml ("", "selectedIndex=\"3\"")),
          [] (const ProcessorSession& before, const ProcessorSession& after)
          {
              EXPECT_TRUE (after.uiState == before.uiState);   // every setting absent: all kept
              EXPECT_TRUE (after.candidates.candidates.empty());
              // A selected index of 3 with no candidates becomes -1.
              EXPECT_EQ (after.candidates.selectedIndex, -1);
          } },
        { "no candidate set empties the list", stateXml ("modelTier=\"\"", ""),
          [] (const ProcessorSession&, const ProcessorSession& after)
          {
              // An empty modelTier attribute is applied as an empty text, not treated as absent.
              EXPECT_EQ (after.uiState.modelTier, "");
              EXPECT_TRUE (after.candidates.candidates.empty());
              EXPECT_EQ (after.candidates.selectedIndex, -1);
          } },
        { "texts at their limits", stateXml ("modelTier=\"" + repeatedText ("\xe9\x9b\xa8", 256) + "\" prompt=\""
                                                  + repeatedText ("p", 4096) + "\"", ""),
          [] (const ProcessorSession&, const ProcessorSession& after)
          {
              EXPECT_EQ (after.uiState.modelTier.length(), 256);
              EXPECT_EQ (after.uiState.modelTier[0], (juce::juce_wchar) 0x96e8);
              EXPECT_EQ (after.uiState.prompt.length(), 4096);
          } },
        { "seed, flags and pitch classes", stateXml ("generationSeed=\"-20\" onboardingSkipped=\"no\" onboardingFirstSuccessCompleted=\" TRUE \"",
                                                     "<AllowedPitchClasses><PitchClass value=\"x\"/><Other value=\"11\"/><PitchClass value=\"12\"/><PitchClass value=\"11\"/></AllowedPitchClasses>"),
          [] (const ProcessorSession&, const ProcessorSession& after)
          {
              // The seed -20 is repaired to 0, flags are read without regard to case or
              // surrounding spaces, a non-numeric pitch class reads as 0, the other element type
              // and the 12 are skipped, and the duplicate 11 is kept.
              EXPECT_EQ (after.uiState.generationSeed, 0);
              EXPECT_FALSE (after.uiState.onboardingSkipped);
              EXPECT_TRUE (after.uiState.onboardingFirstSuccessCompleted);
              EXPECT_EQ (after.uiState.allowedPitchClasses, (std::vector<int> { 0, 11, 11 }));
          } },
        { "pitch classes all out of range keep the current ones",
          stateXml ("", "<AllowedPitchClasses><PitchClass value=\"-1\"/><PitchClass value=\"12\"/></AllowedPitchClasses>"),
          [] (const ProcessorSession& before, const ProcessorSession& after)
          { EXPECT_EQ (after.uiState.allowedPitchClasses, before.uiState.allowedPitchClasses); } },
        { "selected index out of range", stateXml ("", candidateSetXml (candidateXml ("id=\"a\"") + candidateXml ("id=\"b\"")
                                                                        + candidateXml ("id=\"c\""), "selectedIndex=\"7\"")),
          [] (const ProcessorSession&, const ProcessorSession& after)
          {
              ASSERT_EQ (after.candidates.candidates.size(), 3u);
              // An index past the end selects the first candidate when there are candidates to
              // select.
              EXPECT_EQ (after.candidates.selectedIndex, 0);
          } },
        { "selected index absent", stateXml ("", candidateSetXml (candidateXml ("id=\"a\"") + candidateXml ("id=\"b\""), "")),
          [] (const ProcessorSession&, const ProcessorSession& after) { EXPECT_EQ (after.candidates.selectedIndex, 0); } },
        { "candidate fields and articulation repairs",
          withCandidate (candidateXml ("id=\"x\" title=\"T\" seed=\"-9\" variantIndex=\"3\" generationElapsedMs=\"12ms\" generationReplayCacheHit=\"yes\"",
                                       twoNotes,
                                       "<MidiArticulation tick=\"-5\" durationTicks=\"-1\" channel=\"0\" name=\"  a  \"/>"
                                       "<MidiArticulation channel=\"99\" name=\"   \"/>"
                                       "<MidiArticulation tick=\"7\" channel=\"99\" name=\"b\"/>")),
          [] (const ProcessorSession&, const ProcessorSession& after)
          {
              ASSERT_EQ (after.candidates.candidates.size(), 1u);
              const auto& candidate = after.candidates.candidates[0];
              // Attributes the document leaves out take defaults, so promptTokens comes back as
              // -1. The text 12ms reads as 12, and yes reads as true.
              EXPECT_EQ (candidate.seed, -9);
              EXPECT_EQ (candidate.variantIndex, 3);
              EXPECT_EQ (candidate.generation.elapsedMs, 12);
              EXPECT_TRUE (candidate.generation.replayCacheHit);
              EXPECT_EQ (candidate.generation.promptTokens, -1);
              // The first articulation has its tick and duration clamped to 0, channel 0 raised to
              // 1 and its name trimmed. The blank-named one is dropped. The third keeps tick 7,
              // gets duration 0 and has channel 99 lowered to 16.
              EXPECT_TRUE (candidate.articulations == (std::vector<MidiArticulationEvent> { { 0, 0, "a", 1 }, { 7, 0, "b", 16 } }));
          } },
        { "payload keeps channel events it knows, at file ticks",
          withCandidate (candidateXml ("id=\"x\"", payloadOf ({ { 0, { 0xff, 0x51, 3, 7, 0xa1, 0x20 } }, { 0, { 0xc0, 5 } },
                                                               { 0, { 0xb0, 7, 100 } }, { 10, { 0xb0, 64, 127 } },
                                                               { 0, { 0xe0, 0, 0x50 } }, { 5, { 0x90, 60, 1 } },
                                                               { 0, { 0xf0, 3, 1, 2, 0xf7 } }, { 1, { 0xa0, 60, 9 } },
                                                               { 1, { 0xd0, 3 } }, { 1, { 0x80, 60, 0 } } }))),
          [] (const ProcessorSession&, const ProcessorSession& after)
          {
              ASSERT_EQ (after.candidates.candidates.size(), 1u);
              // Ticks add up from the file's deltas: the controller at delta 10 lands at 10, pitch
              // bend at 10, the note-on at 15, aftertouch at 16, channel pressure at 17 and the
              // note-off at 18. The tempo meta, program change, controller 7 and SysEx do not
              // appear among the kept events.
              EXPECT_EQ (eventsOf (after.candidates.candidates[0].midi),
                         (std::vector<ClipEvent> { { 10, { 0xb0, 64, 127 } }, { 10, { 0xe0, 0, 0x50 } }, { 15, { 0x90, 60, 1 } },
                                                   { 16, { 0xa0, 60, 9 } }, { 17, { 0xd0, 3 } }, { 18, { 0x80, 60, 0 } } }));
          } },
        { "note-ons of velocity 0 are not counted",
          withCandidate (candidateXml ("id=\"x\"", payloadOf ([]
          {
              // That is 4096 real note-ons plus 5000 velocity-0 note-ons. This is accepted, while
              // 4097 note-ons are refused, so only note-ons with a non-zero velocity count toward
              // that bound.
              auto events = repeated (4096, { 1, { 0x90, 60, 100 } });
              auto silent = repeated (5000, { 0, { 0x90, 61, 0 } });
              events.insert (events.end(), silent.begin(), silent.end());
              return events;
          }()))),
          [] (const ProcessorSession&, const ProcessorSession& after) { EXPECT_EQ (after.candidates.candidates.size(), 1u); } },
        { "events at the stored clip bound", withCandidate (candidateXml ("id=\"x\"", payloadOf (repeated (tavo::melody::maxStoredClipEvents - 1, { 1, { 0xb0, 1, 5 } })))),
          [] (const ProcessorSession&, const ProcessorSession& after)
          {
              ASSERT_EQ (after.candidates.candidates.size(), 1u);
              EXPECT_EQ (after.candidates.candidates[0].midi.getNumEvents(), (int) tavo::melody::maxStoredClipEvents - 1);
          } },
        { "the largest tick", withCandidate (candidateXml ("id=\"x\"", payloadOf ({ { 0x0fffffff, { 0xb0, 1, 1 } }, { 0x0fffffff, { 0xb0, 1, 1 } },
                                                                                   { 0x0fffffff, { 0xb0, 1, 1 } }, { 0x0fffffff, { 0xb0, 1, 1 } },
                                                                                   { 0x0fffffff, { 0xb0, 1, 1 } }, { 0x0fffffff, { 0xb0, 1, 1 } },
                                                                                   { 0x0fffffff, { 0xb0, 1, 1 } }, { 0x0fffffff, { 0xb0, 1, 1 } },
                                                                                   { 7, { 0xb0, 1, 2 } } }))),
          [] (const ProcessorSession&, const ProcessorSession& after)
          {
              ASSERT_EQ (after.candidates.candidates.size(), 1u);
              EXPECT_EQ (eventsOf (after.candidates.candidates[0].midi).back().first, std::numeric_limits<int>::max());
          } },
        { "an id lengthened by the workbench", withCandidate (candidateXml ("id=\"" + repeatedText ("i", detail::maxCandidateIdChars) + "\"")),
          [] (const ProcessorSession&, const ProcessorSession& after) { EXPECT_EQ (after.candidates.candidates.size(), 1u); } },
        { "other versions, attributes and children", "<TavoMelodyState version=\"1\" extra=\"x\" modelTier=\"v1\"><Unknown><Deeper/></Unknown>"
                                                     + candidateSetXml (candidateXml ("id=\"a\" future=\"1\"")) + candidateSetXml ("") + "</TavoMelodyState>",
          [] (const ProcessorSession&, const ProcessorSession& after)
          {
              EXPECT_EQ (after.uiState.modelTier, "v1");
              EXPECT_EQ (after.candidates.candidates.size(), 1u);   // the first set counts
          } },
    };

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE (testCase.name);
        auto processor = processorWithSession();
        const auto before = sessionOf (*processor);
        restore (*processor, stateEnvelope (testCase.xml));
        const auto after = sessionOf (*processor);
        // Every accepted document raises the revision by exactly one, even when no setting
        // changes.
        EXPECT_EQ (after.revision, before.revision + 1);
        testCase.check (before, after);
    }
}

//==============================================================================
// What a restore refuses: nothing changes, no revision, no notification.

struct RefusedCase
{
    const char* name;
    juce::MemoryBlock block;
};

std::vector<RefusedCase> refusedCases()
{
    // The lambda makes count candidates with ids c0, c1 and so on, each carrying the twoNotes
    // payload.
    const auto candidates = [] (int count)
    {
        std::string xml;
        for (int i = 0; i < count; ++i)
            xml += candidateXml ("id=\"c" + std::to_string (i) + "\"");
        return xml;
    };
    const auto document = [] (const std::string& xml) { return stateEnvelope (xml); };
    const auto noteOns = [] (std::size_t count) { return repeated (count, { 1, { 0x90, 60, 100 } }); };

    auto truncated = goldenBlock();
    // Halving the size cuts the XML text short of the length that the head declares.
    truncated.setSize (truncated.getSize() / 2);
    auto wrongMagic = goldenBlock();
    // This flips the lowest bit of the first byte, which is part of the magic number.
    static_cast<char*> (wrongMagic.getData())[0] ^= 1;
    auto zeroLength = goldenBlock();
    // This writes four zero bytes over the text length at offset 4.
    zeroLength.copyFrom ("\0\0\0\0", 4, 4);

    return {
        { "empty block", {} },
        { "truncated block", truncated },
        { "wrong magic number", wrongMagic },
        { "zero text length", zeroLength },
        { "one byte over 16 MiB", juce::MemoryBlock ((std::size_t) detail::maxStateBlockBytes + 1, true) },
        { "not XML", document ("TavoMelodyState") },
        { "another root", document ("<OtherState modelTier=\"x\"/>") },
        { "prompt of 4097", document (stateXml ("prompt=\"" + repeatedText ("p", 4097) + "\"", "")) },
        { "model tier of 257", document (stateXml ("modelTier=\"" + repeatedText ("m", 257) + "\"", "")) },
        { "13 pitch classes", document (stateXml ("", "<AllowedPitchClasses>" + repeatedText ("<PitchClass value=\"1\"/>", 13) + "</AllowedPitchClasses>")) },
        { "nine candidates", document (stateXml ("", candidateSetXml (candidates (9)))) },
        { "a child of another type", document (stateXml ("", candidateSetXml (candidates (2) + "<Candidate id=\"x\"/>"))) },
        { "an id over the limit", document (withCandidate (candidateXml ("id=\"" + repeatedText ("i", detail::maxCandidateIdChars + 1) + "\""))) },
        { "a title of 257", document (withCandidate (candidateXml ("title=\"" + repeatedText ("t", 257) + "\""))) },
        { "a provenance text of 257", document (withCandidate (candidateXml ("generationResponseId=\"" + repeatedText ("r", 257) + "\""))) },
        { "an articulation name of 129", document (withCandidate (candidateXml ("id=\"a\"", twoNotes, "<MidiArticulation name=\"" + repeatedText ("n", 129) + "\"/>"))) },
        { "an articulation of another type", document (withCandidate (candidateXml ("id=\"a\"", twoNotes, "<Articulation name=\"n\"/>"))) },
        { "too many articulations", document (withCandidate (candidateXml ("id=\"a\"", twoNotes, repeatedText ("<MidiArticulation name=\"n\"/>", detail::maxArticulationsPerCandidate + 1)))) },
        { "no payload", document (withCandidate ("<MidiCandidate id=\"a\"/>")) },
        { "empty payload", document (withCandidate (candidateXml ("id=\"a\"", ""))) },
        { "payload not Base64", document (withCandidate (candidateXml ("id=\"a\"", "TVRoZA@@"))) },
        { "payload not MIDI", document (withCandidate (candidateXml ("id=\"a\"", base64Of ("RIFF0000WAVE")))) },
        { "two tracks", document (withCandidate (candidateXml ("id=\"a\"", base64Of (midiFile ({ { { 0, { 0x90, 60, 1 } } }, {} }))))) },
        { "events over the bound", document (withCandidate (candidateXml ("id=\"a\"", payloadOf (repeated (tavo::melody::maxStoredClipEvents, { 1, { 0xb0, 1, 5 } }))))) },
        { "4097 note-ons", document (withCandidate (candidateXml ("id=\"a\"", payloadOf (noteOns (4097))))) },
        { "a tick beyond the clip range", document (withCandidate (candidateXml ("id=\"a\"", payloadOf ({ { 0x0fffffff, { 0xb0, 1, 1 } }, { 0x0fffffff, { 0xb0, 1, 1 } },
                                                                                                          { 0x0fffffff, { 0xb0, 1, 1 } }, { 0x0fffffff, { 0xb0, 1, 1 } },
                                                                                                          { 0x0fffffff, { 0xb0, 1, 1 } }, { 0x0fffffff, { 0xb0, 1, 1 } },
                                                                                                          { 0x0fffffff, { 0xb0, 1, 1 } }, { 0x0fffffff, { 0xb0, 1, 1 } },
                                                                                                          { 8, { 0xb0, 1, 2 } } })))) },
        { "one bad candidate after good ones", document (stateXml ("modelTier=\"CHANGED\"", candidateSetXml (candidates (3) + candidateXml ("id=\"bad\"", payloadOf (noteOns (4097)))))) },
    };
}

TEST (SavedStateRestore, RefusedBlocksChangeNothingAndNotifyNobody)
{
    struct CountingListener final : juce::ChangeListener
    {
        int calls = 0;
        // Each change message the processor sends raises the count, so a count of 0 means the
        // refused restore notified no listener.
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++calls; }
    };

    juce::ScopedJuceInitialiser_GUI messageThread;
    for (const auto& testCase : refusedCases())
    {
        SCOPED_TRACE (testCase.name);
        auto processor = processorWithSession();
        CountingListener listener;
        processor->addChangeListener (&listener);

        const auto before = sessionOf (*processor);
        restore (*processor, testCase.block);
        expectUnchanged (before, *processor);
        EXPECT_EQ (listener.calls, 0);
        processor->removeChangeListener (&listener);
    }
}

TEST (SavedStateRestore, NullDataIsIgnored)
{
    auto processor = processorWithSession();
    const auto before = sessionOf (*processor);
    // A null pointer with a non-zero size must be ignored.
    processor->setStateInformation (nullptr, 100);
    expectUnchanged (before, *processor);
}

//==============================================================================
// Hostile documents: the shape check (tests/common) refuses them before
// JUCE's XML reader sees them.

std::string nested (int depth)
{
    // The nesting is depth levels deep; the test uses 100000.
    return repeatedText ("<a>", depth) + repeatedText ("</a>", depth);
}

TEST (SavedStateRestore, HostileDocumentsAreRefusedWithoutParsing)
{
    // The three documents are very deep nesting, a processing instruction followed by text, and an
    // attribute name with a colon prefix. Each must leave the session unchanged.
    for (const auto& xml : { stateXml ("", nested (100000)), stateXml ("", "<?pi?>text"),
                             stateXml ("base64:modelTier=\"2000000000.\"", "") })
    {
        auto processor = processorWithSession();
        const auto before = sessionOf (*processor);
        restore (*processor, stateEnvelope (xml));
        expectUnchanged (before, *processor);
    }
}

//==============================================================================
// Damaged states holding ill-formed UTF-8. JUCE's XML reader decodes overlong
// forms (C0 BC reads as '<') and steps over what a broken lead byte announces:
// on such states, found by fuzzing, it looped for ever and the host froze.

// Nothing can stop a restore that loops: one that has not returned within a
// generous bound ends the test run.
void restoreOrAbort (TavoMelodyAudioProcessor& processor, const juce::MemoryBlock& block)
{
    // The restore runs on its own thread so the test can time it.
    std::promise<void> returned;
    auto hasReturned = returned.get_future();
    std::thread restoring ([&] { restore (processor, block); returned.set_value(); });
    // If the restore has not returned, the thread still refers to processor and block, so this
    // function cannot return. fflush writes the failure message out before abort ends the run.
    if (hasReturned.wait_for (std::chrono::seconds (30)) != std::future_status::ready)
    {
        ADD_FAILURE() << "setStateInformation did not return within 30 s";
        std::fflush (nullptr);
        std::abort();
    }
    restoring.join();
}

// The inputs the fuzzer found, kept as they were found.
std::vector<std::pair<std::string, juce::MemoryBlock>> fuzzFoundStates()
{
    std::vector<std::pair<std::string, juce::MemoryBlock>> found;
    // The search is not recursive and takes only .bin files; a file that fails to load is skipped.
    for (const auto& file : testSourceFile ("plugin/damaged-states").findChildFiles (juce::File::findFiles, false, "*.bin"))
    {
        juce::MemoryBlock bytes;
        if (file.loadFileAsData (bytes))
            found.emplace_back (file.getFileName().toStdString(), std::move (bytes));
    }
    return found;
}

TEST (SavedStateRestore, IllFormedUtf8IsRefusedPromptlyAndChangesNothing)
{
    // Each document carries overlong, surrogate or out-of-range UTF-8 in a different place: text,
    // an attribute value, an element name or a candidate field.
    const std::pair<const char*, std::string> documents[] = {
        // The reader sees a child the shape check did not, then an
        // instruction followed by text: it looped on both.
        { "overlong '<' in text opening a child", "<TavoMelodyState>\xc0\xbc" "a></a><?x?>y</TavoMelodyState>" },
        { "overlong '\"' ending an attribute value early",
          "<TavoMelodyState prompt=\"a\xc0\xa2><a></a><?x?>y</TavoMelodyState>\" style=\"b\"/>" },
        { "overlong '<' in text", stateXml ("", "\xc0\xbc") },
        { "overlong '<' before a child", stateXml ("", "<AllowedPitchClasses>\xc0\xbcPitchClass value=\"3\"/></AllowedPitchClasses>") },
        { "overlong '>' in text", stateXml ("", "\xc0\xbe") },
        { "overlong '<' in an element name", stateXml ("", "<Allowed\xc0\xbcPitchClasses/>") },
        { "overlong '>' in the root's name", "<TavoMelodyState\xc0\xbe<a/></TavoMelodyState>" },
        { "overlong '<' in an attribute value", stateXml ("prompt=\"a\xc0\xbc b\"", "") },
        { "overlong '\"' in an attribute value", stateXml ("prompt=\"a\xc0\xa2 style=\xc0\xa2x\"", "") },
        { "three-byte overlong '<' in text", stateXml ("", "\xe0\x80\xbc") },
        { "surrogate in an attribute value", stateXml ("prompt=\"\xed\xa0\x80\"", "") },
        { "lead byte past U+10FFFF in an attribute value", stateXml ("prompt=\"\xf5\x80\x80\x80\"", "") },
        { "overlong NUL in a candidate's title", withCandidate (candidateXml ("id=\"c\" title=\"a\xc0\x80\"")) },
    };
    std::vector<std::pair<std::string, juce::MemoryBlock>> blocks;
    for (const auto& [name, xml] : documents)
    {
        // The shape check on its own, before any envelope, must classify every document as invalid
        // UTF-8.
        EXPECT_EQ (checkXmlShape (xml.data(), xml.size()), XmlShape::invalidUtf8) << name;
        blocks.emplace_back (name, stateEnvelope (xml));
    }
    const auto found = fuzzFoundStates();
    // An empty damaged-states directory would quietly leave the fuzz inputs untested, so it counts
    // as a failure.
    EXPECT_FALSE (found.empty()) << "tests/plugin/damaged-states holds the inputs the fuzzer found";
    blocks.insert (blocks.end(), found.begin(), found.end());

    for (const auto& [name, block] : blocks)
    {
        SCOPED_TRACE (name);
        auto processor = processorWithSession();
        const auto before = sessionOf (*processor);
        // A restore must return within the bound and must change nothing.
        restoreOrAbort (*processor, block);
        expectUnchanged (before, *processor);
    }
}

//==============================================================================
// The writer writes only what a restore accepts.

MidiCandidate namedCandidate (const juce::String& id, juce::MidiBuffer clip = clipOf ({ { 0, { 0x90, 60, 100 } }, { 480, { 0x80, 60, 0 } } }))
{
    MidiCandidate candidate;
    candidate.id = id;
    candidate.midi = std::move (clip);
    return candidate;
}

TEST (SavedStateWriter, LeavesOutWhatNoRestoreCouldRead)
{
    MidiCandidateSession session;
    for (int i = 0; i < 10; ++i)
        session.candidates.push_back (namedCandidate ("c" + juce::String (i)));
    // No MIDI file can hold this gap between two events.
    session.candidates[1].midi = clipOf ({ { 0, { 0x90, 60, 100 } }, { 0x10000000, { 0x80, 60, 0 } } });
    // Within the event bound in memory, beyond it once the note-offs for its
    // re-triggered key are added.
    std::vector<ClipEvent> retriggers (tavo::melody::maxStoredClipEvents - 10, { 0, { 0xb0, 1, 5 } });
    // Eight note-ons on key 60 at ticks 0 to 7 bring the clip to maxStoredClipEvents - 2 events in
    // memory.
    for (int i = 0; i < 8; ++i)
        retriggers.push_back ({ i, { 0x90, 60, 100 } });
    session.candidates[2].midi = clipOf (retriggers);
    session.selectedIndex = 3;

    TavoMelodyAudioProcessor processor;
    processor.setSessionIfRestoreRevisionMatches ({}, session, 0);
    TavoMelodyAudioProcessor restored;
    restore (restored, savedStateOf (processor));

    const auto result = sessionOf (restored);
    ASSERT_EQ (result.revision, 1u);
    juce::StringArray ids;
    for (const auto& candidate : result.candidates.candidates)
        ids.add (candidate.id);
    // c1 and c2 are left out, and the other eight keep their order.
    EXPECT_EQ (ids.joinIntoString (","), "c0,c3,c4,c5,c6,c7,c8,c9");
    // The selection follows c3 from index 3 to index 1 once the two candidates before it are gone.
    EXPECT_EQ (result.candidates.selectedIndex, 1);   // still "c3"
}

TEST (SavedStateWriter, KeepsTheBlockWithinTheRestoreLimit)
{
    // 4 096 articulations with 128-character names that the XML writer
    // escapes to nine bytes each: about 5 MB per candidate.
    const auto longName = juce::String::repeatedString (juce::String::charToString ((juce::juce_wchar) 0x1f600), 128);
    MidiCandidateSession session;
    for (int i = 0; i < 8; ++i)
    {
        auto candidate = namedCandidate ("c" + juce::String (i));
        // 4096 names of 128 characters at nine bytes each come to 4718592 bytes per candidate, so
        // eight candidates would pass the limit.
        candidate.articulations.assign (4096, { 0, 1, longName, 1 });
        session.candidates.push_back (std::move (candidate));
    }
    session.selectedIndex = 7;

    const auto block = writeSavedState ({}, session);
    EXPECT_LE (block.getSize(), (std::size_t) detail::maxStateBlockBytes);

    TavoMelodyAudioProcessor processor;
    restore (processor, block);
    const auto result = sessionOf (processor);
    ASSERT_EQ (result.revision, 1u);
    ASSERT_GE (result.candidates.candidates.size(), 1u);
    // At least one candidate survives, and at least one is left out, to keep the block within the
    // limit.
    EXPECT_LT (result.candidates.candidates.size(), 8u);
    EXPECT_EQ (result.candidates.candidates[0].id, "c0");   // the newest are kept
    // Index 7 pointed to a candidate that was left out, and the restored selection is 0.
    EXPECT_EQ (result.candidates.selectedIndex, 0);
}

TEST (SavedStateRestore, AcceptsTheLargestSessionTheWorkbenchMakes)
{
    const auto session = largestGeneratedSession();
    // More than 24000 events in the first clip.
    ASSERT_GT (session.candidates[0].midi.getNumEvents(), 24000);

    TavoMelodyAudioProcessor processor;
    processor.setSessionIfRestoreRevisionMatches ({}, session, 0);
    const auto saved = savedStateOf (processor);

    TavoMelodyAudioProcessor restored;
    restore (restored, saved);
    const auto result = sessionOf (restored);
    ASSERT_EQ (result.revision, 1u);
    expectSameSession (result.candidates, session);
    // Beyond restoring, the restored session also saves back to the same bytes.
    EXPECT_TRUE (savedStateOf (restored) == saved);
}

TEST (SavedStateRestore, AcceptsAnImportedClipWithAnArticulationPerEvent)
{
    auto candidate = namedCandidate ("imported");
    // Exactly maxArticulationsPerCandidate articulations are accepted, while one more is among the
    // refused cases.
    for (int i = 0; i < detail::maxArticulationsPerCandidate; ++i)
        candidate.articulations.push_back ({ i, 1, "a", 1 });

    TavoMelodyAudioProcessor processor;
    restore (processor, writeSavedState ({}, { { candidate }, 0 }));
    const auto result = sessionOf (processor);
    ASSERT_EQ (result.candidates.candidates.size(), 1u);
    EXPECT_EQ (result.candidates.candidates[0].articulations.size(), (std::size_t) detail::maxArticulationsPerCandidate);
}

//==============================================================================
// Saving is a fixed point: once a session has been saved and restored, every
// further save writes the same bytes and every restore gives the same session.

std::optional<SavedSession> restoredFrom (const juce::MemoryBlock& block)
{
    const auto tree = readSavedStateTree (block.getData(), (int) block.getSize());
    // Default settings stand in for the current state, so settings missing from a document fall
    // back to defaults. The result is nullopt if the tree cannot be read.
    return tree ? restoreSavedSession (*tree, TavoMelodyUiState {}) : std::nullopt;
}

// Saves and restores 100 times after the first restore.
void expectSavingIsAFixedPoint (const MidiCandidateSession& session, const std::string& label,
                                std::optional<juce::MemoryBlock> expectedFirstBlock = std::nullopt)
{
    const auto settings = referenceSettings();
    const auto firstBlock = writeSavedState (settings, session);
    const auto first = restoredFrom (firstBlock);
    ASSERT_TRUE (first.has_value()) << label;
    ASSERT_EQ (first->candidates.candidates.size(), session.candidates.size()) << label;

    // stable is the save of the first restored session, which every later cycle must reproduce.
    const auto stable = writeSavedState (first->uiState, first->candidates);
    if (expectedFirstBlock)
    {
        // When the caller passes the save of the original session, the first restore must have
        // lost nothing the writer records.
        EXPECT_TRUE (stable == *expectedFirstBlock) << label << ": clips of kept kinds only are unchanged by the first save";
    }

    auto current = *first;
    for (int cycle = 0; cycle < 100; ++cycle)
    {
        const auto block = writeSavedState (current.uiState, current.candidates);
        // A failing ASSERT leaves only this helper, so callers check HasFatalFailure.
        ASSERT_TRUE (block == stable) << label << " cycle " << cycle;
        auto next = restoredFrom (block);
        ASSERT_TRUE (next.has_value()) << label << " cycle " << cycle << ": a saved state was refused";
        // Events are compared with the first restore rather than the original session, since the
        // first restore may drop kinds of event.
        for (std::size_t i = 0; i < next->candidates.candidates.size(); ++i)
            ASSERT_EQ (eventsOf (next->candidates.candidates[i].midi), eventsOf (first->candidates.candidates[i].midi)) << label << " cycle " << cycle;
        current = std::move (*next);
    }
}

TEST (SavedStateFixedPoint, EveryImportableRealFileSavedAndRestored100Times)
{
    juce::Array<juce::File> files;
    // Only files that importMidiClipFile reads without an error message are used.
    for (const auto& file : juce::File ("/usr/share/games/openttd/baseset/openmsx").findChildFiles (juce::File::findFiles, false, "*.mid"))
        if (importMidiClipFile (file).errorMessage.isEmpty())
            files.add (file);
    // Sorting makes the grouping into blocks the same on every run.
    files.sort();
    ASSERT_GE (files.size(), 25) << "the openttd-openmsx package is not installed (scripts/install-deps.sh installs it)";

    // Eight candidates per block, as the workbench keeps them; the clips as
    // the import read them (tracks merged, before any clean-up).
    for (int start = 0; start < files.size(); start += detail::maxSavedCandidates)
    {
        MidiCandidateSession session;
        std::string label;
        for (int i = start; i < std::min (files.size(), start + detail::maxSavedCandidates); ++i)
        {
            session.candidates.push_back (namedCandidate (files[i].getFileNameWithoutExtension(), importMidiClipFile (files[i]).midi));
            label += files[i].getFileName().toStdString() + " ";
        }
        session.selectedIndex = 0;

        // Clips made only of kept kinds: the first save is already stable.
        expectSavingIsAFixedPoint (session, label, writeSavedState (referenceSettings(), session));
    }
}

TEST (SavedStateFixedPoint, RandomClipsSavedAndRestored100Times)
{
    // The fixed seed 31 makes every round reproducible.
    std::mt19937 random (31);
    const auto between = [&random] (int low, int high) { return std::uniform_int_distribution<int> (low, high) (random); };

    for (int round = 0; round < 20; ++round)
    {
        MidiCandidateSession session;
        for (int c = between (1, detail::maxSavedCandidates); c > 0; --c)
        {
            // Crowded ticks and keys: re-triggers and notes starting and
            // ending in one tick, plus kinds a restore drops.
            std::vector<ClipEvent> events;
            for (int e = between (0, 120); e > 0; --e)
            {
                // Nine possible ticks, 0 to 1920 in steps of 240, two channels and three keys make
                // collisions frequent.
                const auto tick = between (0, 8) * 240;
                const auto channel = (std::uint8_t) between (0, 1);
                const auto key = (std::uint8_t) between (60, 62);
                // Values 0 to 2 give note-ons with velocity 1 to 127. The others give a note-off,
                // a sustain controller, a program change and a pitch bend.
                switch (between (0, 6))
                {
                    case 0: case 1: case 2: events.push_back ({ tick, { (std::uint8_t) (0x90 | channel), key, (std::uint8_t) between (1, 127) } }); break;
                    case 3: events.push_back ({ tick, { (std::uint8_t) (0x80 | channel), key, 0 } }); break;
                    case 4: events.push_back ({ tick, { (std::uint8_t) (0xb0 | channel), 64, (std::uint8_t) between (0, 127) } }); break;
                    case 5: events.push_back ({ tick, { (std::uint8_t) (0xc0 | channel), 3 } }); break;
                    default: events.push_back ({ tick, { (std::uint8_t) (0xe0 | channel), 0, (std::uint8_t) between (0, 127) } }); break;
                }
            }
            // A stable sort orders events by tick and keeps their generated order within one tick.
            std::stable_sort (events.begin(), events.end(), [] (const ClipEvent& a, const ClipEvent& b) { return a.first < b.first; });
            session.candidates.push_back (namedCandidate ("r" + juce::String (c), clipOf (events)));
        }
        session.selectedIndex = 0;
        // No expected first block is passed, since program changes are dropped by the first
        // restore.
        expectSavingIsAFixedPoint (session, "round " + std::to_string (round));
        // The helper's fatal failures end only the helper, so this stops the remaining rounds.
        if (HasFatalFailure())
            return;
    }
}
} // namespace
} // namespace tavo::melody::test
