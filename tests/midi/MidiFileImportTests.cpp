/*
 * Tests the import of MIDI files into a clip at 960 ticks per quarter note, along with the
 * articulations, generation metadata, seed and variant read from text events. A Python script
 * crafts one file per refusal limit, once for the suite; other tests build files in memory with
 * Track and test::smf::file and pass them through importBytes. The import is checked against
 * awkward paths (FIFOs, links, devices, a FIFO swapped under the name), against hostile or deeply
 * nested JSON on 512 KiB stacks, and against real files, whose note-ons must match python3-mido's.
 * Each refusal is identified by its exact message through messageOf.
 */
#include "MidiFileTestSupport.h"
#include "melody/common/Utf8.h"
#include "melody/midi/MidiFileIO.h"

#include "support/HostileJson.h"
#include "support/SmallStackThread.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <tuple>

namespace tavo::melody
{
namespace
{
using test::TemporaryFolder;
using test::clipevents::eventsOf;
using test::clipevents::parseClipEvents;
using test::smf::Bytes;
using test::smf::Track;

// Passes bytes built in memory to importMidiClipData.
MidiFileImportResult importBytes (const Bytes& bytes)
{
    return importMidiClipData (bytes.data(), bytes.size());
}

// The exact message the import gives for each refusal, keyed by a short name; "ok" maps to the
// empty string, which is how a successful import reports, and an unknown key throws from at().
juce::String messageOf (const char* key)
{
    static const std::map<std::string, juce::String> messages {
        { "ok", {} },
        { "notReadable", utf8 ("文件不存在或无法读取") },
        { "empty", utf8 ("文件为空或不是有效 MIDI") },
        { "tooLarge", utf8 ("文件过大，请导出 8 MB 以内的 MIDI 片段") },
        { "corrupt", utf8 ("文件损坏或不是有效 MIDI") },
        { "smpte", utf8 ("不支持 SMPTE 时间格式，请从 DAW 导出为 PPQ MIDI") },
        { "format", utf8 ("MIDI 时间格式或轨道数量无效") },
        { "events", utf8 ("事件数量过多，请导出精简的 MIDI 片段") },
        { "ticks", utf8 ("时间位置超出支持范围，请导出较短的 PPQ MIDI 片段") },
        { "noteOns", utf8 ("音符数量超过 4096，请先在 DAW 中拆分或精简片段") },
    };
    return messages.at (key);
}

//==============================================================================
// Files made by make_import_refusal_files.py, once for the suite.
class MidiFileImportRefusalTest : public testing::Test
{
protected:
    // Runs once before the suite: the script writes every crafted file into one temporary folder
    // that all tests here share through crafted(), and the tests only read or copy those files.
    static void SetUpTestSuite()
    {
        folder = std::make_unique<TemporaryFolder>();
        bool ok = false;
        const auto output = test::runSystemPython ("midi/tools/make_import_refusal_files.py", { folder->path().getFullPathName() }, ok);
        ASSERT_TRUE (ok) << output;
    }

    // Deletes the folder and its files after the last test.
    static void TearDownTestSuite() { folder.reset(); }

    static juce::File crafted (const char* name) { return folder->child (name); }

    static inline std::unique_ptr<TemporaryFolder> folder;
};

TEST_F (MidiFileImportRefusalTest, EachLimitAndMessage)
{
    // Each limit appears at its edge and one past it: 8 MiB of bytes, 256 tracks, 20000 events,
    // 4096 note-ons, and tick 16384 at one tick per quarter note; the re-triggered 8 MiB file is
    // refused for its event count, not its size.
    const std::pair<const char*, const char*> cases[] {
        { "missing.mid", "notReadable" },
        { "empty.mid", "empty" },
        { "size-exactly-8mib.mid", "ok" },
        { "size-over-8mib.mid", "tooLarge" },
        { "not-midi.mid", "corrupt" },
        { "chunk-longer-than-file.mid", "corrupt" },
        { "bytes-after-last-chunk.mid", "corrupt" },
        { "format0-two-tracks.mid", "corrupt" },
        { "division-smpte.mid", "smpte" },
        { "division-zero.mid", "format" },
        { "tracks-256.mid", "ok" },
        { "tracks-257.mid", "format" },
        { "events-20000.mid", "ok" },
        { "events-20001.mid", "events" },
        { "note-ons-4096.mid", "ok" },
        { "note-ons-4097.mid", "noteOns" },
        { "tick-16384-at-1ppq.mid", "ok" },
        { "tick-16385-at-1ppq.mid", "ticks" },
        { "retriggered-8mib.mid", "events" },
    };
    for (const auto& [name, expected] : cases)
    {
        const auto result = importMidiClipFile (crafted (name));
        EXPECT_EQ (result.errorMessage, messageOf (expected)) << name;
        // A file that passes must give a non-empty clip, not merely lack a message.
        if (result.errorMessage.isEmpty())
        {
            EXPECT_FALSE (result.midi.isEmpty()) << name;
        }
    }

    // A default File and a directory are both reported as not readable.
    EXPECT_EQ (importMidiClipFile (juce::File()).errorMessage, messageOf ("notReadable"));
    EXPECT_EQ (importMidiClipFile (folder->path()).errorMessage, messageOf ("notReadable"));
}

TEST_F (MidiFileImportRefusalTest, LimitsHoldAtTheirEdges)
{
    // At exactly 4096, every note-on is kept.
    const auto notes = importMidiClipFile (crafted ("note-ons-4096.mid"));
    int noteOns = 0;
    for (const auto event : notes.midi)
        noteOns += event.getMessage().isNoteOn() ? 1 : 0;
    EXPECT_EQ (noteOns, 4096);

    // 16384 file ticks at 1 per quarter note are clip tick 15 728 640.
    const auto late = importMidiClipFile (crafted ("tick-16384-at-1ppq.mid"));
    EXPECT_EQ (eventsOf (late.midi), parseClipEvents ("0:90 3c 64,15728640:80 3c 00"));
}

TEST_F (MidiFileImportRefusalTest, UnreadableFileIsCorrupt)
{
    // Root ignores permission bits, so the open would succeed and the check would prove nothing.
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads files without read permission";

    TemporaryFolder local;
    const auto path = local.child ("locked.mid");
    crafted ("tracks-256.mid").copyFileTo (path);
    // chmod 0 removes every permission; the file exists but cannot be opened, and the import
    // reports it as corrupt, not as not readable.
    ASSERT_TRUE (path.setReadOnly (true));
    ASSERT_EQ (chmod (path.getFullPathName().toRawUTF8(), 0), 0);
    EXPECT_EQ (importMidiClipFile (path).errorMessage, messageOf ("corrupt"));
}

// Paths a careless or hostile user may hand the import: each gives a clear
// refusal (or the file behind a link) at once, never a hang in open or read.
TEST_F (MidiFileImportRefusalTest, HostilePathsAreRefusedWithoutHanging)
{
    // Opening a FIFO for reading waits for a writer, which is what each case here must not do.
    TemporaryFolder local;
    const auto fifo = local.child ("fifo.mid");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto linkToFile = local.child ("link.mid");
    ASSERT_EQ (::symlink (crafted ("tracks-256.mid").getFullPathName().toRawUTF8(), linkToFile.getFullPathName().toRawUTF8()), 0);
    const auto linkToFifo = local.child ("link-to-fifo.mid");
    ASSERT_EQ (::symlink (fifo.getFullPathName().toRawUTF8(), linkToFifo.getFullPathName().toRawUTF8()), 0);
    const auto dangling = local.child ("dangling.mid");
    ASSERT_EQ (::symlink (local.child ("gone.mid").getFullPathName().toRawUTF8(), dangling.getFullPathName().toRawUTF8()), 0);

    // /dev/zero never ends and /dev/null reads empty, and both are refused as not readable like
    // the FIFO and the dangling link; a link to a real file is followed and imports.
    const std::pair<juce::File, const char*> cases[] {
        { fifo, "notReadable" },
        { linkToFifo, "notReadable" },
        { juce::File ("/dev/zero"), "notReadable" },
        { juce::File ("/dev/null"), "notReadable" },
        { dangling, "notReadable" },
        { linkToFile, "ok" },
    };
    for (const auto& [path, expected] : cases)
    {
        // Each import runs on its own thread, so a blocked open or read shows as a 5-second
        // timeout instead of stopping the run; path is copied into the lambda rather than
        // referenced.
        auto result = std::async (std::launch::async, [path = path] { return importMidiClipFile (path); });
        ASSERT_EQ (result.wait_for (std::chrono::seconds (5)), std::future_status::ready) << path.getFullPathName() << " hangs";
        EXPECT_EQ (result.get().errorMessage, messageOf (expected)) << path.getFullPathName();
    }
}

// A FIFO swapped in and out under the name while imports run: every import
// ends, with the file's clip or a refusal.
TEST_F (MidiFileImportRefusalTest, FifoSwappedInDuringImportNeverHangs)
{
    TemporaryFolder local;
    const auto path = local.child ("clip.mid");
    const auto regular = local.child ("regular.mid");
    const auto fifo = local.child ("fifo.mid");
    ASSERT_TRUE (crafted ("note-ons-4096.mid").copyFileTo (regular));
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    std::atomic<bool> stop { false };
    // Moves the regular file, then the FIFO, onto clip.mid and back until stopped, so each import
    // finds the name as the regular file, the FIFO or missing, and it can change during one
    // import.
    std::thread swapper ([&]
    {
        const auto* target = path.getFullPathName().toRawUTF8();
        while (! stop)
        {
            for (const auto& file : { regular, fifo })
            {
                ::rename (file.getFullPathName().toRawUTF8(), target);
                std::this_thread::yield();
                ::rename (target, file.getFullPathName().toRawUTF8());
            }
        }
    });

    // An import counts as answered when it returns the clip or the not-readable refusal; any other
    // message doesn't count.
    auto imports = std::async (std::launch::async, [&path]
    {
        int answered = 0;
        for (int i = 0; i < 1000; ++i)
        {
            const auto message = importMidiClipFile (path).errorMessage;
            if (message.isEmpty() || message == messageOf ("notReadable"))
                ++answered;
        }
        return answered;
    });
    // Whether or not the imports finish, the swapper is stopped and joined before anything else,
    // so its thread never outlives the test.
    const auto finished = imports.wait_for (std::chrono::seconds (20)) == std::future_status::ready;
    stop = true;
    swapper.join();
    if (! finished)
    {
        // Let a blocked open go before failing: a writer on the FIFO frees it.
        const auto writer = ::open (local.child ("clip.mid").getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close (writer);
        FAIL() << "an import hangs on the FIFO";
    }
    // All 1000 imports must end with one of the two accepted answers.
    EXPECT_EQ (imports.get(), 1000);
}

//==============================================================================
Bytes noteAt (int division, std::uint32_t secondNoteTick)
{
    // Deltas are relative, so the second note's tick is exactly secondNoteTick, and both note-offs
    // follow 10 ticks after it.
    Track track;
    track.event (0, { 0x90, 60, 100 })
        .event (secondNoteTick, { 0x90, 62, 100 })
        .event (10, { 0x80, 60, 0 })
        .event (0, { 0x80, 62, 0 });
    return test::smf::file ({ track }, division);
}

TEST (MidiFileImportTest, RescalesTo960WithHalvesToEven)
{
    struct Case { int division; std::uint32_t fileTick; int clipTick; };
    // Clip tick is fileTick × 960 / division, rounded half to even: 241 × 960 / 480 = 482, 0.96
    // gives 1, 0.5 gives 0, 1.5 and 2.5 both give 2, 3.5 gives 4, and 960 / 7 ≈ 137.14 gives 137.
    const Case cases[] {
        { 480, 241, 482 },
        { 960, 241, 241 },
        { 96, 1, 10 },
        { 1000, 1, 1 },    // 0.96
        { 1920, 1, 0 },    // 0.5
        { 1920, 3, 2 },    // 1.5
        { 1920, 5, 2 },    // 2.5
        { 1920, 7, 4 },    // 3.5
        { 7, 1, 137 },     // 137.14
    };
    for (const auto& [division, fileTick, clipTick] : cases)
    {
        const auto result = importBytes (noteAt (division, fileTick));
        ASSERT_TRUE (result.errorMessage.isEmpty()) << division;
        const auto events = eventsOf (result.midi);
        // The second note is found by its bytes, 90 3e 64, not by its place in the list.
        const auto second = std::find_if (events.begin(), events.end(), [] (const auto& e) { return e.bytes == Bytes { 0x90, 62, 100 }; });
        ASSERT_NE (second, events.end());
        EXPECT_EQ (second->tick, clipTick) << fileTick << " at " << division;
    }
}

TEST (MidiFileImportTest, MergesTracksKeepsClipEventsAndRemovesLeadingSilence)
{
    // The first note starts in bar 2; controllers and a bend before it move to
    // tick 0 in their order, and so does an articulation that starts with it.
    Track first, second;
    // In absolute ticks the first track has controller 1 at 100, the bend at 2000, the note and
    // legato text at 3840, the accent text at 4000, and the note-off and pedal release at 4800;
    // the second track has controller 11 at 50 and its note from 3840 to 4800.
    first.event (100, { 0xb0, 1, 20 })
        .event (0, { 0xc0, 5 })                          // program change: dropped
        .event (0, { 0xb0, 7, 90 })                      // volume: dropped
        .event (1900, { 0xe0, 0, 0x50 })
        .event (0, { 0xf0, 0x02, 0x01, 0xf7 })           // system exclusive: dropped
        .event (1840, { 0x90, 60, 100 })
        .text (0, "Tavo articulation JSON: {\"name\":\"legato\",\"durationTicks\":960,\"channel\":1}")
        .event (0, { 0xb0, 64, 127 })
        .text (160, "Tavo articulation: name=accent")
        .event (800, { 0x80, 60, 0 })
        .event (0, { 0xb0, 64, 0 });
    second.event (50, { 0xb1, 11, 100 })
        .event (3790, { 0x91, 36, 90 })
        .event (0, { 0xd1, 40 })
        .event (0, { 0xa1, 36, 10 })
        .event (960, { 0x81, 36, 0 });

    const auto result = importBytes (test::smf::file ({ first, second }));
    ASSERT_TRUE (result.errorMessage.isEmpty());
    // Everything shifts back by 3840 ticks, so the offs land at 960 and the accent at 160; events
    // moved to 0 keep their time order (controller 11 from 50 before controller 1 from 100), and
    // at a shared tick the first track's events precede the second's.
    EXPECT_EQ (eventsOf (result.midi), parseClipEvents ("0:b1 0b 64,0:b0 01 14,0:e0 00 50,0:90 3c 64,0:b0 40 7f,"
                                                         "0:91 24 5a,0:d1 28,0:a1 24 0a,960:80 3c 00,960:b0 40 00,960:81 24 00"));
    // The older text that gives only a name gets duration 0 and channel 1.
    const std::vector<MidiArticulationEvent> articulations { { 0, 960, "legato", 1 }, { 160, 0, "accent", 1 } };
    EXPECT_EQ (result.articulations, articulations);
    // No generation text in either track, so the record, seed and variant stay empty.
    EXPECT_FALSE (result.generation.has_value());
    EXPECT_FALSE (result.candidateSeed.has_value());
    EXPECT_FALSE (result.variantIndex.has_value());
}

TEST (MidiFileImportTest, EventsWithDataBytesAbove127AreDropped)
{
    // JUCE's reader takes the byte after a status as data whatever its value.
    Track track;
    // b0 40 90 and e0 80 40 each carry a data byte of 0x80 or more, and both are dropped while the
    // note around them stays.
    track.event (0, { 0x90, 60, 100 }).event (0, { 0xb0, 64, 0x90 }).event (0, { 0xe0, 0x80, 0x40 }).event (480, { 0x80, 60, 0 });
    const auto result = importBytes (test::smf::file ({ track }));
    ASSERT_TRUE (result.errorMessage.isEmpty());
    EXPECT_EQ (eventsOf (result.midi), parseClipEvents ("0:90 3c 64,480:80 3c 00"));
}

TEST (MidiFileImportTest, NoteEndingWhereTheNextOfItsKeyStartsKeepsBothNotes)
{
    // Written note-on first, then the note-off of the previous note.
    Track track;
    track.event (0, { 0x90, 60, 100 }).event (480, { 0x90, 60, 90 }).event (0, { 0x80, 60, 0 }).event (480, { 0x80, 60, 0 });
    const auto result = importBytes (test::smf::file ({ track }));
    // The off written at 480 closes the first note, not the new one, so both notes last 480 ticks.
    EXPECT_EQ (eventsOf (result.midi), parseClipEvents ("0:90 3c 64,480:80 3c 00,480:90 3c 5a,960:80 3c 00"));
}

//==============================================================================
struct TextEvent
{
    // A text meta event for importTexts: delta from the previous event, the text, and the meta
    // type, which defaults to 0x01, the plain text event.
    std::uint32_t delta;
    std::string text;
    std::uint8_t type = 0x01;
};

// Texts follow a note-on at 0 with their own deltas, and the note-off comes 1920 ticks after the
// last text, so every text falls inside the note at the sum of the deltas so far.
MidiFileImportResult importTexts (const std::vector<TextEvent>& texts)
{
    Track track;
    track.event (0, { 0x90, 60, 100 });
    for (const auto& text : texts)
        track.text (text.delta, text.text, text.type);
    track.event (1920, { 0x80, 60, 0 });
    return importBytes (test::smf::file ({ track }));
}

// Puts the generation prefix before a JSON payload.
std::string generationText (const std::string& json)
{
    return generationMetadataPrefix + json;
}

std::string repeated (const std::string& piece, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += piece;
    return out;
}

// Starts from a default record, so each expectation names only the fields it changes.
MidiGenerationMetadata metadataWith (std::function<void (MidiGenerationMetadata&)> fill)
{
    MidiGenerationMetadata metadata;
    fill (metadata);
    return metadata;
}

struct GenerationCase
{
    const char* name;
    std::vector<TextEvent> texts;
    std::optional<MidiGenerationMetadata> generation;
    std::optional<int> seed;
    std::optional<int> variant;
};

// Each case gives texts and the record, seed and variant the import should return, nullopt where
// nothing is expected. Strings are trimmed and extra keys ignored; whole-number values such as 1e3
// and 4.0 count, while fractions, negatives, 2147483648, wrong types and null do not. A record
// whose only field is a false cache flag, or one with a 129-character source or a 5000-byte
// payload, is refused, yet its seed and variant can still be read.
std::vector<GenerationCase> generationCases()
{
    const auto sourceOnly = [] (juce::String source) { return metadataWith ([source] (auto& m) { m.source = source; }); };
    // Builds a payload of exactly 5000 bytes: the fixed opening, then 'a' padding, then the
    // closing quote and brace counted as 2.
    const auto padded5000 = [] {
        std::string json = "{\"source\":\"x\",\"candidateSeed\":9,\"variantIndex\":4,\"padding\":\"";
        json += std::string (5000 - json.size() - 2, 'a') + "\"}";
        return json;
    }();

    // Once a text with a source is accepted, later generation texts are ignored, while earlier
    // ones still supply seed and variant; the accepted text's seed 2 replaces the earlier 1, and
    // the earlier variant 5 stays. A source may have 128 characters even at three bytes each.
    // Broken UTF-8, a non-object, a lowercase prefix or a sequencer-specific meta (0x7f) yields
    // nothing, while a lyric meta (0x05) works like a text event.
    return {
        { "everyField",
          { { 0, generationText ("{\"source\":\" tavo-ai-gateway \",\"modelTier\":\"pro\",\"gatewayModel\":\"g\",\"providerModel\":\"p\","
                                 "\"reasoningEffort\":\"high\",\"serviceTier\":\"flex\",\"requestId\":\"r\",\"requestFingerprint\":\"f1\","
                                 "\"resultMidiFingerprint\":\"f2\",\"responseId\":\"id\",\"elapsedMs\":12,\"replayCacheHit\":true,"
                                 "\"promptTokens\":5,\"completionTokens\":6,\"totalTokens\":11,\"candidateSeed\":7,\"variantIndex\":2,\"extra\":[1]}") } },
          MidiGenerationMetadata { "tavo-ai-gateway", "pro", "g", "p", "high", "flex", "r", "f1", "f2", "id", 12, true, 5, 6, 11 },
          7, 2 },
        { "payloadOf5000BytesGivesOnlySeedAndVariant", { { 0, generationText (padded5000) } }, std::nullopt, 9, 4 },
        { "sourceOf129CharactersRefusesTheRecord",
          { { 0, generationText ("{\"source\":\"" + std::string (129, 's') + "\",\"requestId\":\"r\",\"candidateSeed\":3}") } },
          std::nullopt, 3, std::nullopt },
        { "sourceOf128ChineseCharacters",
          { { 0, generationText ("{\"source\":\"" + repeated ("\xe6\x97\x8b", 128) + "\"}") } },
          sourceOnly (utf8 (repeated ("\xe6\x97\x8b", 128))), std::nullopt, std::nullopt },
        { "laterTextsIgnoredOnceAccepted",
          { { 0, generationText ("{\"source\":\"a\",\"candidateSeed\":1}") }, { 10, generationText ("{\"source\":\"b\",\"candidateSeed\":2,\"variantIndex\":6}") } },
          sourceOnly ("a"), 1, std::nullopt },
        { "seedFromTextsBeforeTheAcceptedOne",
          { { 0, generationText ("{\"candidateSeed\":1,\"variantIndex\":5}") }, { 10, generationText ("{\"source\":\"b\",\"candidateSeed\":2}") } },
          sourceOnly ("b"), 2, 5 },
        { "wrongTypes", { { 0, generationText ("{\"source\":5,\"candidateSeed\":\"3\",\"variantIndex\":true}") } }, std::nullopt, std::nullopt, std::nullopt },
        { "numbersThatAreNotCounts",
          { { 0, generationText ("{\"elapsedMs\":1.5,\"promptTokens\":2147483648,\"completionTokens\":-1,\"totalTokens\":1e3,"
                                 "\"replayCacheHit\":\"yes\",\"candidateSeed\":4.0,\"variantIndex\":-2}") } },
          metadataWith ([] (auto& m) { m.totalTokens = 1000; }), 4, std::nullopt },
        { "nullLeavesTheDefault", { { 0, generationText ("{\"source\":null,\"modelTier\":\" m \"}") } }, metadataWith ([] (auto& m) { m.modelTier = "m"; }), std::nullopt, std::nullopt },
        { "onlyFalseCacheFlagCarriesNothing", { { 0, generationText ("{\"replayCacheHit\":false,\"candidateSeed\":0}") } }, std::nullopt, 0, std::nullopt },
        { "notAnObject", { { 0, generationText ("[{\"source\":\"a\"}]") }, { 0, generationText ("{\"source\":\"a\"") } }, std::nullopt, std::nullopt, std::nullopt },
        { "prefixIsCaseSensitive", { { 0, "tavo generation: {\"source\":\"a\"}" } }, std::nullopt, std::nullopt, std::nullopt },
        { "anyTextKindCarriesIt", { { 0, generationText ("{\"source\":\"lyric\"}"), 0x05 } }, sourceOnly ("lyric"), std::nullopt, std::nullopt },
        { "otherMetaEventsDoNot", { { 0, generationText ("{\"source\":\"x\"}"), 0x7f } }, std::nullopt, std::nullopt, std::nullopt },
        { "brokenUtf8", { { 0, generationText ("{\"source\":\"\xff\xfe\",\"candidateSeed\":8}") } }, std::nullopt, std::nullopt, std::nullopt },
    };
}

// Metadata texts that once reached JUCE's parser past the input guard (a
// worker thread of 512 KiB overflowed at about 4,000 nested arrays, inside
// the 64 KiB a generation text may hold). The clip is imported, the
// metadata is not.
TEST (MidiFileImportTest, HostileMetadataJsonIsIgnoredOnAWorkerSizedStack)
{
    // Every hostile text is under 64 KiB and is tried both as a generation text and as a JSON
    // articulation.
    for (const auto& [name, json] : test::hostileJsonTexts (60000))
    {
        ASSERT_LT (json.size(), 65536u) << name;

        for (const auto& text : { generationText (json), articulationJsonMetadataPrefix + json })
        {
            MidiFileImportResult result;
            test::runOnSmallStack ([&] { result = importTexts ({ { 0, text } }); });

            EXPECT_TRUE (result.errorMessage.isEmpty()) << name;
            EXPECT_FALSE (result.midi.isEmpty()) << name;
            EXPECT_FALSE (result.generation.has_value()) << name;
            EXPECT_FALSE (result.candidateSeed.has_value()) << name;
            EXPECT_TRUE (result.articulations.empty()) << name;
        }
    }
}

TEST (MidiFileImportTest, GenerationMetadataFromTextEvents)
{
    // Seed and variant are compared in every case, since they can be read when the record is
    // refused.
    for (const auto& [name, texts, generation, seed, variant] : generationCases())
    {
        const auto result = importTexts (texts);
        ASSERT_TRUE (result.errorMessage.isEmpty()) << name;
        EXPECT_EQ (result.generation.has_value(), generation.has_value()) << name;
        if (result.generation && generation)
        {
            EXPECT_TRUE (*result.generation == *generation) << name << ": source " << result.generation->source;
        }
        EXPECT_EQ (result.candidateSeed, seed) << name;
        EXPECT_EQ (result.variantIndex, variant) << name;
    }
}

struct ArticulationCase
{
    const char* name;
    std::string text;
    std::optional<MidiArticulationEvent> expected;   // at tick 480
};

// JSON needs name, durationTicks and channel: a non-blank string name of at most 128 characters,
// trimmed; a channel from 1 to 16; a duration of at most 15728640, which is 16384 × 960; and a
// payload of at most 1024 bytes.
std::vector<ArticulationCase> articulationCases()
{
    const std::string json = articulationJsonMetadataPrefix;
    const std::string older = articulationMetadataPrefix;
    // Pads the payload, prefix not counted, to exactly payloadBytes.
    const auto jsonPadded = [&json] (std::size_t payloadBytes)
    {
        std::string payload = "{\"name\":\"x\",\"durationTicks\":1,\"channel\":1,\"pad\":\"";
        payload += std::string (payloadBytes - payload.size() - 2, 'p') + "\"}";
        return json + payload;
    };
    // Pads the whole text, prefix included, to the given number of characters; 1024 passes and
    // 1025 doesn't.
    const auto olderPadded = [&older] (int characters)
    {
        const auto base = older + "name=x;pad=";
        return base + std::string ((std::size_t) characters - base.size(), 'p');
    };

    // The older form is key=value pieces split by ';' in any order, with spaces around pieces and
    // values trimmed and unknown keys such as pad ignored; a name alone gives duration 0 and
    // channel 1. A space before '=', a non-digit, a channel outside 1 to 16, or a negative or
    // overflowing duration is refused; leading zeros are not.
    return {
        { "json", json + "{\"name\":\" legato \",\"durationTicks\":480,\"channel\":2,\"extra\":{}}", MidiArticulationEvent { 480, 480, "legato", 2 } },
        { "jsonLongestDuration", json + "{\"name\":\"x\",\"durationTicks\":15728640,\"channel\":16}", MidiArticulationEvent { 480, 15728640, "x", 16 } },
        { "jsonDurationTooLong", json + "{\"name\":\"x\",\"durationTicks\":15728641,\"channel\":1}", std::nullopt },
        { "jsonChannelMissing", json + "{\"name\":\"x\",\"durationTicks\":1}", std::nullopt },
        { "jsonChannel0", json + "{\"name\":\"x\",\"durationTicks\":1,\"channel\":0}", std::nullopt },
        { "jsonChannel17", json + "{\"name\":\"x\",\"durationTicks\":1,\"channel\":17}", std::nullopt },
        { "jsonBlankName", json + "{\"name\":\"  \",\"durationTicks\":1,\"channel\":1}", std::nullopt },
        { "jsonNameNotText", json + "{\"name\":7,\"durationTicks\":1,\"channel\":1}", std::nullopt },
        { "jsonName128", json + "{\"name\":\"" + repeated ("\xe8\xbf\x9e", 128) + "\",\"durationTicks\":1,\"channel\":1}",
          MidiArticulationEvent { 480, 1, utf8 (repeated ("\xe8\xbf\x9e", 128)), 1 } },
        { "jsonName129", json + "{\"name\":\"" + std::string (129, 'n') + "\",\"durationTicks\":1,\"channel\":1}", std::nullopt },
        { "jsonPayload1024Bytes", jsonPadded (1024), MidiArticulationEvent { 480, 1, "x", 1 } },
        { "jsonPayload1025Bytes", jsonPadded (1025), std::nullopt },
        { "older", older + "name=legato;durationTicks=480;channel=2", MidiArticulationEvent { 480, 480, "legato", 2 } },
        { "olderSpacesAroundPieces", older + " channel=3 ; name= bend up ;durationTicks= 7", MidiArticulationEvent { 480, 7, "bend up", 3 } },
        { "olderNameOnly", older + "name=only", MidiArticulationEvent { 480, 0, "only", 1 } },
        { "olderSpaceBeforeEquals", older + "name =x", std::nullopt },
        { "olderChannelLetter", older + "name=x;channel=1a", std::nullopt },
        { "olderChannel17", older + "name=x;channel=17", std::nullopt },
        { "olderChannel0", older + "name=x;channel=0", std::nullopt },
        { "olderNegativeDuration", older + "name=x;durationTicks=-5", std::nullopt },
        { "olderHugeDuration", older + "name=x;durationTicks=99999999999999999999", std::nullopt },
        { "olderLeadingZeros", older + "name=x;durationTicks=000000000000480;channel=02", MidiArticulationEvent { 480, 480, "x", 2 } },
        { "older1024Characters", olderPadded (1024), MidiArticulationEvent { 480, 0, "x", 1 } },
        { "older1025Characters", olderPadded (1025), std::nullopt },
    };
}

TEST (MidiFileImportTest, ArticulationsFromTextEvents)
{
    for (const auto& [name, text, expected] : articulationCases())
    {
        // A single text with delta 480 lands at tick 480, which every expected event assumes.
        const auto result = importTexts ({ { 480, text } });
        ASSERT_TRUE (result.errorMessage.isEmpty()) << name;
        const auto expectedList = expected ? std::vector<MidiArticulationEvent> { *expected } : std::vector<MidiArticulationEvent> {};
        EXPECT_EQ (result.articulations, expectedList) << name;
    }
}

TEST (MidiFileImportTest, ArticulationsAreSortedByTick)
{
    const std::string json = articulationJsonMetadataPrefix;
    Track first, second;
    // a is at 480 in the first track; b at 0 and c at 480 are in the second, which has no notes.
    first.event (0, { 0x90, 60, 100 }).text (480, json + "{\"name\":\"a\",\"durationTicks\":1,\"channel\":1}").event (480, { 0x80, 60, 0 });
    second.text (0, json + "{\"name\":\"b\",\"durationTicks\":1,\"channel\":1}").text (480, json + "{\"name\":\"c\",\"durationTicks\":1,\"channel\":1}");

    const auto result = importBytes (test::smf::file ({ first, second }));
    // Sorted by tick, and at the shared tick 480 a comes before c, in the order of their tracks.
    const std::vector<MidiArticulationEvent> expected { { 0, 1, "b", 1 }, { 480, 1, "a", 1 }, { 480, 1, "c", 1 } };
    EXPECT_EQ (result.articulations, expected);
}

//==============================================================================
// A deeply nested payload must not exhaust a small stack: the host's worker
// threads are not guaranteed the main thread's 8 MiB.
MidiFileImportResult importOnSmallStack (const Bytes& bytes)
{
    struct Job
    {
        const Bytes* bytes;
        MidiFileImportResult result;
    } job { &bytes, {} };

    // 512 KiB as a worker thread might have. The thread function is a capture-less lambda so it
    // converts to the function pointer pthread_create needs, and job lives on until the join.
    pthread_attr_t attributes;
    pthread_attr_init (&attributes);
    pthread_attr_setstacksize (&attributes, 512 * 1024);
    pthread_t thread;
    const auto started = pthread_create (&thread, &attributes, [] (void* argument) -> void*
    {
        auto* running = static_cast<Job*> (argument);
        running->result = importBytes (*running->bytes);
        return nullptr;
    }, &job);
    pthread_attr_destroy (&attributes);
    // When the thread can't start, the test fails and the default result is returned without
    // joining.
    EXPECT_EQ (started, 0);
    if (started == 0)
        pthread_join (thread, nullptr);
    return job.result;
}

TEST (MidiFileImportTest, DeeplyNestedPayloadsAreSkippedOnASmallStack)
{
    // 60000 nested arrays cut to 65000 bytes so the text stays within 64 KiB, 10000 nested
    // objects, and 1000 opening brackets after the JSON articulation prefix.
    const std::string nestedArrays = repeated ("[", 60000) + repeated ("]", 60000);
    const std::string nestedObjects = repeated ("{\"a\":", 10000) + "1" + repeated ("}", 10000);
    const std::string nestedArticulation = std::string (articulationJsonMetadataPrefix) + repeated ("[", 1000);

    for (const auto& payload : { generationText (nestedArrays.substr (0, 65000)), generationText (nestedObjects), nestedArticulation })
    {
        Track track;
        track.event (0, { 0x90, 60, 100 }).text (0, payload).event (480, { 0x80, 60, 0 });
        const auto result = importOnSmallStack (test::smf::file ({ track }));
        EXPECT_TRUE (result.errorMessage.isEmpty());
        EXPECT_FALSE (result.generation.has_value());
        EXPECT_FALSE (result.candidateSeed.has_value());
        EXPECT_TRUE (result.articulations.empty());
        // Only the note-on and note-off remain; the payload text adds no clip event.
        EXPECT_EQ (result.midi.getNumEvents(), 2);
    }
}

//==============================================================================
// Real files no one here wrote, against python3-mido's reading of them.
juce::File corpusFolder()
{
    // Files from the openttd-openmsx package at its installed path, only read here.
    return juce::File ("/usr/share/games/openttd/baseset/openmsx");
}

// Sorted so that test instances keep the same order and names from run to run.
std::vector<std::string> corpusFileNames()
{
    std::vector<std::string> names;
    for (const auto& path : corpusFolder().findChildFiles (juce::File::findFiles, false, "*.mid"))
        names.push_back (path.getFileName().toStdString());
    std::sort (names.begin(), names.end());
    return names;
}

TEST (MidiFileImportTest, RealFilesArePresent)
{
    // Guards the parameterized suite below, which would otherwise run no cases, without failing,
    // when the package is missing.
    EXPECT_GE (corpusFileNames().size(), 30u) << "the openttd-openmsx package is not installed (scripts/install-deps.sh installs it)";
}

class MidiFileImportRealFileTest : public testing::TestWithParam<std::string> {};

TEST_P (MidiFileImportRealFileTest, ImportsTheNotesMidoFinds)
{
    const auto path = corpusFolder().getChildFile (GetParam());
    bool ok = false;
    // The script prints three '|'-separated fields: field 1 is mido's note-on count, and field 2
    // the notes as tick:channel:note:velocity joined by commas.
    const auto output = test::runSystemPython ("midi/tools/corpus_note_ons.py", { path.getFullPathName() }, ok).trim();
    ASSERT_TRUE (ok);
    const auto fields = juce::StringArray::fromTokens (output, "|", "");
    ASSERT_EQ (fields.size(), 3) << output;
    const auto midoCount = fields[1].getIntValue();

    const auto result = importMidiClipFile (path);
    // Past the 4096 note-on limit, only the refusal message is checked.
    if (midoCount > 4096)
    {
        EXPECT_EQ (result.errorMessage, messageOf ("noteOns"));
        return;
    }
    ASSERT_TRUE (result.errorMessage.isEmpty()) << result.errorMessage;

    // samplePosition holds the clip tick, and the channel is made 0-based to match mido's 0 to 15;
    // the tuples are sorted by tick, channel, note and velocity before being joined.
    std::vector<std::tuple<int, int, int, int>> notes;
    for (const auto event : result.midi)
    {
        const auto message = event.getMessage();
        if (message.isNoteOn())
            notes.emplace_back (event.samplePosition, message.getChannel() - 1, message.getNoteNumber(), message.getVelocity());
    }
    std::sort (notes.begin(), notes.end());

    juce::StringArray ours;
    for (const auto& [tick, channel, note, velocity] : notes)
        ours.add (juce::String (tick) + ":" + juce::String (channel) + ":" + juce::String (note) + ":" + juce::String (velocity));
    EXPECT_EQ ((int) notes.size(), midoCount);
    EXPECT_EQ (ours.joinIntoString (","), fields[2]);
}

// Test names drop the four-character ".mid" and turn each non-alphanumeric character into '_',
// since gtest names allow only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (OpenMsx, MidiFileImportRealFileTest, testing::ValuesIn (corpusFileNames()),
                          [] (const auto& testInfo)
                          {
                              auto name = testInfo.param.substr (0, testInfo.param.size() - 4);
                              std::replace_if (name.begin(), name.end(), [] (char c) { return ! std::isalnum ((unsigned char) c); }, '_');
                              return name;
                          });
// Lets the suite have no instances when the folder holds no files; RealFilesArePresent reports
// that case.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST (MidiFileImportRealFileTest);
} // namespace
} // namespace tavo::melody
