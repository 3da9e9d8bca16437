/*
 * Checks the MIDI file scanner in detail against JUCE's MidiFile reader and against fixed
 * expectations. Each input first goes through scanMidiFileLayout, and its tracks then go to
 * countTrackEvents, readTrackEvents or readMidiFileTracks, so a readable layout must come before
 * every later call. Agreement with JUCE is judged on sorted per-event keys rather than on order.
 * The inputs are hand-made files, every truncation of one sample, randomly damaged copies, header
 * and chunk variants, and a folder of real files. Separate tables pin down the order of same-tick
 * note-offs, which limit refuses a file first, and how ticks are rescaled.
 */
#include "MidiFileTestSupport.h"
#include "melody/midi/detail/MidiFileScan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>

namespace tavo::melody
{
namespace
{
using detail::MidiFileEvent;
using detail::MidiFileLayout;
using detail::MidiFileLimits;
using detail::MidiLimitFailure;
using test::smf::Bytes;
using test::smf::Track;

// 1 << 30 is 1073741824, far above any event count here, so passing it as a count limit means
// counting never stops early.
constexpr std::size_t unlimited = 1u << 30;

// A fixed system folder. The real-files test fails at its first assertion when no .mid file is
// found there.
juce::File corpusFolder()
{
    return juce::File ("/usr/share/games/openttd/baseset/openmsx");
}

juce::Array<juce::File> corpusFiles()
{
    // The false argument keeps the search out of subfolders, so only files directly in the folder
    // are compared.
    return corpusFolder().findChildFiles (juce::File::findFiles, false, "*.mid");
}

// JUCE's own reader, the reference the scanner must agree with.
struct JuceRead
{
    // The result of readFrom; the file is only meaningful when this is true.
    bool ok = false;
    juce::MidiFile file;
};

JuceRead readWithJuce (const Bytes& bytes, bool matchNoteOffs)
{
    JuceRead read;
    // The stream refers to the bytes without copying them, which is fine because the stream does
    // not outlive this function.
    juce::MemoryInputStream in (bytes.data(), bytes.size(), false);
    // matchNoteOffs is passed as readFrom's flag for creating matching note-offs, so one helper
    // serves both the raw comparison and the matched comparison.
    read.ok = read.file.readFrom (in, matchNoteOffs);
    return read;
}

// An event reduced to what both readers must agree on.
using EventKey = std::tuple<std::uint64_t, std::uint32_t, int, int, int>;

// System exclusive: status and size; meta events: status, type and size.
EventKey keyOf (std::uint64_t tick, std::uint32_t size, const std::uint8_t* bytes)
{
    // For a note-on 90 3c 64 at tick 0, the key is {0, 3, 0x90, 60, 100}. A system exclusive
    // message keeps only status, size and tick, so its body is not compared.
    const auto status = bytes[0];
    const int first = status != 0xf0 && size > 1 ? bytes[1] : 0;
    // For a meta event, bytes[2] starts the length field, so only the meta type (bytes[1]) goes
    // into the key and the second field stays 0.
    const int second = status != 0xf0 && status != 0xff && size > 2 ? bytes[2] : 0;
    return { tick, size, status, first, second };
}

std::vector<EventKey> sortedKeys (const std::vector<MidiFileEvent>& events)
{
    std::vector<EventKey> keys;
    for (const auto& event : events)
        keys.push_back (keyOf (event.tick, event.size, event.bytes.data()));
    // The two readers may list same-tick events in different orders. Sorting the keys compares
    // them as multisets.
    std::sort (keys.begin(), keys.end());
    return keys;
}

std::vector<EventKey> sortedKeys (const juce::MidiMessageSequence& track)
{
    std::vector<EventKey> keys;
    for (const auto* holder : track)
    {
        const auto& message = holder->message;
        // JUCE keeps the file's tick positions as double time stamps, and the cast turns them back
        // into whole ticks for the key.
        keys.push_back (keyOf ((std::uint64_t) message.getTimeStamp(), (std::uint32_t) message.getRawDataSize(), message.getRawData()));
    }
    std::sort (keys.begin(), keys.end());
    return keys;
}

// Layout and raw events (file order, no added note-offs) against JUCE's reader
// without note-off matching.
void expectSameAsJuce (const Bytes& bytes, const std::string& label)
{
    // Tags every failure below with the case label, so one bad truncation length or damage round
    // can be identified.
    SCOPED_TRACE (label);
    const auto layout = detail::scanMidiFileLayout (bytes.data(), bytes.size());
    const auto juceRead = readWithJuce (bytes, false);

    // Both readers must refuse the same inputs. After a refusal there is nothing more to compare.
    ASSERT_EQ (layout.readable, juceRead.ok);
    if (! layout.readable)
        return;

    EXPECT_EQ (layout.timeFormat, (int) juceRead.file.getTimeFormat());
    // ASSERT here leaves only this helper, not the calling test, so the later checks in a caller
    // still run.
    ASSERT_EQ ((int) layout.tracks.size(), juceRead.file.getNumTracks());

    for (std::size_t i = 0; i < layout.tracks.size(); ++i)
    {
        const auto& juceTrack = *juceRead.file.getTrack ((int) i);
        // The counting pass must give JUCE's event count, including end-of-track, even for tracks
        // whose full read is not compared below.
        EXPECT_EQ (detail::countTrackEvents (bytes.data(), layout.tracks[i], unlimited), (std::size_t) juceTrack.getNumEvents());

        // Without re-triggered keys no note-off is added, so both hold the same events.
        auto ours = detail::readTrackEvents (bytes.data(), layout.tracks[i]);
        // When readTrackEvents adds note-offs for re-triggered keys, the sizes differ and the key
        // comparison is skipped. The count check above still covers that track.
        if (ours.size() == (std::size_t) juceTrack.getNumEvents())
        {
            EXPECT_EQ (sortedKeys (ours), sortedKeys (juceTrack));
        }
    }
}

Bytes sampleFile()
{
    // The first track mixes running status, a text meta event, a controller, a system exclusive
    // message, pitch bend, a running-status note-off and a program change on the second channel.
    // The second track uses channel 10, a velocity-zero note-on and a type-3 meta event.
    Track first, second;
    first.event (0, { 0x90, 60, 100 })
        .event (0, { 64, 90 })                       // running status
        .text (10, "Tavo generation: {\"candidateSeed\":3}")
        .event (0, { 0xb0, 64, 127 })
        .event (120, { 0xf0, 0x03, 0x43, 0x12, 0xf7 }) // system exclusive
        .event (0, { 0xe0, 0x00, 0x50 })
        .event (240, { 0x80, 60, 0 })
        .event (0, { 64, 0 })
        .event (5, { 0xc1, 7 });
    second.event (30, { 0x99, 36, 110 }).event (30, { 0x99, 36, 0 }).text (0, "name", 0x03);
    // Division 480 ticks per quarter, one of the values also passed to the reader in the other
    // tests.
    return test::smf::file ({ first, second }, 480);
}

TEST (MidiFileScanTest, AgreesWithJuceOnEveryTruncationOfAFile)
{
    const auto bytes = sampleFile();
    // Lengths run from 0 to the full size inclusive. Every cut point, inside the header, a chunk
    // header, a delta or an event, must give the same verdict from both readers.
    for (std::size_t length = 0; length <= bytes.size(); ++length)
        expectSameAsJuce (Bytes (bytes.begin(), bytes.begin() + (std::ptrdiff_t) length), "length " + std::to_string (length));
}

TEST (MidiFileScanTest, AgreesWithJuceOnRandomlyDamagedFiles)
{
    // A fixed seed makes the 3000 damaged files identical on every run, so a failing round can be
    // reproduced from its label.
    std::mt19937 random (20240611);
    const auto original = sampleFile();

    for (int round = 0; round < 3000; ++round)
    {
        auto bytes = original;
        // Between one and four bytes change per round.
        const auto changes = 1 + random() % 4;
        for (std::uint32_t i = 0; i < changes; ++i)
        {
            // Header and chunk sizes as well as event bytes.
            const auto position = random() % bytes.size();
            // One write in three forces the top bit, making a status byte likely. The others write
            // any value, so data bytes, chunk sizes and header fields get hit too. The cast keeps
            // the low 8 bits.
            bytes[position] = (std::uint8_t) (random() % 3 == 0 ? 0x80 | random() : random());
        }
        expectSameAsJuce (bytes, "round " + std::to_string (round));
        // Stops at the first disagreeing round instead of flooding the log with thousands of
        // follow-on failures.
        if (testing::Test::HasFailure())
            break;
    }
}

TEST (MidiFileScanTest, AgreesWithJuceOnChunkAndHeaderVariants)
{
    Track note;
    note.event (0, { 0x90, 60, 100 }).event (10, { 0x80, 60, 0 });
    // A single valid note as an MTrk chunk, reused by most variants so that only the header or the
    // surrounding chunks differ.
    const auto track = note.chunk();
    auto withChunks = [] (Bytes head, std::initializer_list<Bytes> chunks)
    {
        for (const auto& chunk : chunks)
            head.insert (head.end(), chunk.begin(), chunk.end());
        return head;
    };
    // A four-letter id other than MTrk with a 2-byte body, placed before or after the real track
    // to test how foreign chunks count.
    const Bytes otherChunk { 'X', 'Y', 'Z', 'W', 0, 0, 0, 2, 1, 2 };
    auto longHeader = test::smf::header (1, 1, 96);
    longHeader[7] = 8;                                       // header length 8: JUCE still reads on after six bytes
    longHeader.insert (longHeader.end(), { 0, 0 });
    // The RIFF and RMID size fields are left at zero. Only the wrapper layout in front of the MThd
    // header is tested.
    Bytes riff { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'R', 'M', 'I', 'D' };
    const auto header = test::smf::header (1, 1, 96);
    riff.insert (riff.end(), header.begin(), header.end());

    // The last six cases write raw chunks: a meta length of 0x20 with one byte present, five-byte
    // variable-length numbers where four is the most a valid number uses, a data byte with no
    // earlier status, a note-on cut after its key, and a system exclusive message claiming 5 bytes
    // with 2 present.
    const std::vector<std::pair<std::string, Bytes>> cases {
        { "unknown chunk counted as a track", withChunks (test::smf::header (1, 2, 96), { otherChunk, track }) },
        { "unknown chunk beyond the track count", withChunks (test::smf::header (1, 1, 96), { track, otherChunk }) },
        { "format 2", withChunks (test::smf::header (2, 1, 96), { track }) },
        { "format 3", withChunks (test::smf::header (3, 1, 96), { track }) },
        { "format 0 with one track", withChunks (test::smf::header (0, 1, 96), { track }) },
        { "format 0 with two tracks", withChunks (test::smf::header (0, 2, 96), { track, track }) },
        { "no tracks", test::smf::header (1, 0, 96) },
        { "track count above 32767", test::smf::header (1, 40000, 96) },
        { "header length 8", withChunks (longHeader, { track }) },
        { "RIFF wrapper", withChunks (riff, { track }) },
        { "SMPTE division", withChunks (test::smf::header (1, 1, 0xe728), { track }) },
        { "meta event longer than its chunk", withChunks (test::smf::header (1, 1, 96), { Bytes { 'M', 'T', 'r', 'k', 0, 0, 0, 5, 0, 0xff, 0x01, 0x20, 'a' } }) },
        { "meta length of five bytes", withChunks (test::smf::header (1, 1, 96), { Bytes { 'M', 'T', 'r', 'k', 0, 0, 0, 9, 0, 0xff, 0x01, 0x81, 0x81, 0x81, 0x81, 0x01, 'a' } }) },
        { "delta of five bytes", withChunks (test::smf::header (1, 1, 96), { Bytes { 'M', 'T', 'r', 'k', 0, 0, 0, 8, 0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 1 } }) },
        { "running status without a status", withChunks (test::smf::header (1, 1, 96), { Bytes { 'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 60, 100, 0 } }) },
        { "note cut at the end of the chunk", withChunks (test::smf::header (1, 1, 96), { Bytes { 'M', 'T', 'r', 'k', 0, 0, 0, 3, 0, 0x90, 60 } }) },
        { "system exclusive without end", withChunks (test::smf::header (1, 1, 96), { Bytes { 'M', 'T', 'r', 'k', 0, 0, 0, 5, 0, 0xf0, 0x05, 1, 2 } }) },
    };
    // Each variant only has to match JUCE's verdict and events; the test does not say which
    // variants must be readable.
    for (const auto& [label, bytes] : cases)
        expectSameAsJuce (bytes, label);
}

TEST (MidiFileScanTest, AgreesWithJuceOnRealFilesIncludingMatchedNoteOffs)
{
    const auto files = corpusFiles();
    // Fails instead of passing silently when the corpus folder is empty.
    ASSERT_FALSE (files.isEmpty()) << "the openttd-openmsx package is not installed (scripts/install-deps.sh installs it)";

    for (const auto& path : files)
    {
        const auto bytes = test::smf::readFile (path);
        const auto name = path.getFileName().toStdString();
        // The first pass compares raw events with no note-off matching; the second pass below
        // turns matching on.
        expectSameAsJuce (bytes, name);

        // With matching note-offs both readers hold the file's events. The
        // note-offs added for re-triggered keys (0x8n, key, 0) may differ:
        // JUCE 7 moves a note-off that follows a note-on of its key in one
        // tick ahead of it even when the key was silent, so that note sounds
        // on until the key's next note-on (tttheme2.mid has one such note);
        // the system keeps a note that starts and ends in one tick as written.
        const auto withoutAddedNoteOffs = [] (std::vector<EventKey> keys)
        {
            // Every 0x8n event with a third byte of 0 is dropped, whether written in the file or
            // added by a reader, because the key cannot tell the two apart. All other events must
            // still match exactly.
            keys.erase (std::remove_if (keys.begin(), keys.end(), [] (const EventKey& key)
                                        { return (std::get<2> (key) & 0xf0) == 0x80 && std::get<4> (key) == 0; }),
                        keys.end());
            return keys;
        };
        // readTrackEvents is compared against JUCE's matched reading because it adds note-offs of
        // its own for re-triggered keys.
        const auto layout = detail::scanMidiFileLayout (bytes.data(), bytes.size());
        const auto matched = readWithJuce (bytes, true);
        ASSERT_TRUE (matched.ok) << name;
        for (std::size_t i = 0; i < layout.tracks.size(); ++i)
        {
            const auto ours = detail::readTrackEvents (bytes.data(), layout.tracks[i]);
            const auto& juceTrack = *matched.file.getTrack ((int) i);
            // The comparison runs over the scanner's track count and assumes JUCE found the same
            // number of tracks, which expectSameAsJuce checked above.
            EXPECT_EQ (withoutAddedNoteOffs (sortedKeys (ours)), withoutAddedNoteOffs (sortedKeys (juceTrack))) << name << " track " << i;
        }
    }
}

TEST (MidiFileScanTest, TextOfMetaEventsIsTheEventData)
{
    Track track;
    // Three meta events: a type-1 text, a type-5 event with non-ASCII UTF-8 bytes and an empty
    // type-1 text.
    track.text (0, "plain").text (0, "\xe8\xbf\x9e\xe5\xa5\x8f", 0x05).text (0, "");
    const auto bytes = test::smf::file ({ track });
    const auto layout = detail::scanMidiFileLayout (bytes.data(), bytes.size());
    ASSERT_TRUE (layout.readable);

    std::vector<std::pair<int, std::string>> texts;
    for (const auto& event : detail::readTrackEvents (bytes.data(), layout.tracks[0]))
        texts.emplace_back (event.metaType(), std::string (reinterpret_cast<const char*> (bytes.data() + event.textOffset), event.textSize));

    const std::vector<std::pair<int, std::string>> expected {
        { 1, "plain" }, { 5, "\xe8\xbf\x9e\xe5\xa5\x8f" }, { 1, "" }, { 0x2f, "" }
    };
    EXPECT_EQ (texts, expected);
}

//==============================================================================
struct OrderCase
{
    // Also becomes the test name through the name generator passed to INSTANTIATE_TEST_SUITE_P.
    const char* name;
    const char* fileEvents;   // "delta:hex bytes,..." written in this order
    const char* expected;     // "tick:hex bytes,..." as read
};

// Builds a one-track file at the default 960 ticks per quarter from the listed events and returns
// what readTrackEvents yields, in the reader's order.
std::vector<MidiFileEvent> readSingleTrack (const char* fileEvents)
{
    Track track;
    // The list's "tick" is the delta time here.
    for (const auto& event : test::clipevents::parseClipEvents (fileEvents))
        track.event ((std::uint32_t) event.tick, event.bytes);
    const auto bytes = test::smf::file ({ track });
    const auto layout = detail::scanMidiFileLayout (bytes.data(), bytes.size());
    // at(0) throws if the layout holds no track, so an unreadable file fails the test and does not
    // read out of range.
    auto events = detail::readTrackEvents (bytes.data(), layout.tracks.at (0));
    events.pop_back();   // end of track
    return events;
}

test::clipevents::ClipEvents clipEventsOf (const std::vector<MidiFileEvent>& events)
{
    test::clipevents::ClipEvents out;
    for (const auto& event : events)
        out.push_back ({ (int) event.tick, Bytes (event.bytes.begin(), event.bytes.begin() + event.size) });
    return out;
}

class MidiFileScanOrderTest : public testing::TestWithParam<OrderCase> {};

TEST_P (MidiFileScanOrderTest, ReadsEventsInTheSystemsOrder)
{
    const auto& param = GetParam();
    // Deltas in, absolute ticks out. In the first case the deltas 0, 480, 0, 480 become ticks 0,
    // 480, 480, 960, and the tick-480 note-off is read before the tick-480 note-on.
    EXPECT_EQ (clipEventsOf (readSingleTrack (param.fileEvents)), test::clipevents::parseClipEvents (param.expected));
}

INSTANTIATE_TEST_SUITE_P (
    SameTickAndRetriggers, MidiFileScanOrderTest,
    testing::Values (
        OrderCase { "offAfterOnOfItsKeyMovesBeforeIt", "0:90 3c 64,480:90 3c 64,0:80 3c 00,480:80 3c 00",
                    "0:90 3c 64,480:80 3c 00,480:90 3c 64,960:80 3c 00" },
        OrderCase { "velocityZeroCountsAsNoteOff", "0:90 3c 64,480:90 3c 50,0:90 3c 00,480:80 3c 00",
                    "0:90 3c 64,480:90 3c 00,480:90 3c 50,960:80 3c 00" },
        OrderCase { "otherEventsKeepTheirPlace", "0:90 3c 64,480:b0 40 7f,0:90 3c 64,0:b0 40 00,0:80 3c 00",
                    "0:90 3c 64,480:b0 40 7f,480:80 3c 00,480:90 3c 64,480:b0 40 00" },
        OrderCase { "offsOfOtherKeysStayBehind", "0:90 3c 64,480:90 40 64,0:80 3c 00",
                    "0:90 3c 64,480:90 40 64,480:80 3c 00" },
        OrderCase { "offsOfOtherChannelsStayBehind", "0:90 3c 64,480:91 3c 64,0:80 3c 00",
                    "0:90 3c 64,480:91 3c 64,480:80 3c 00" },
        OrderCase { "retriggerGetsANoteOff", "0:90 3c 64,240:90 3c 64,240:80 3c 00,480:80 3c 00",
                    "0:90 3c 64,240:80 3c 00,240:90 3c 64,480:80 3c 00,960:80 3c 00" },
        OrderCase { "secondNoteOnOfOneTickGetsANoteOff", "0:90 3c 64,0:90 3c 64,480:80 3c 00",
                    "0:90 3c 64,0:80 3c 00,0:90 3c 64,480:80 3c 00" },
        // The sounding note already ended before the new one: the note-off
        // after it ends the new note, as written.
        OrderCase { "offsBeforeTheFirstOnKeepFileOrder", "0:90 3c 64,480:80 3c 00,0:b0 01 10,0:90 3c 64,0:80 3c 00",
                    "0:90 3c 64,480:80 3c 00,480:b0 01 10,480:90 3c 64,480:80 3c 00" },
        // Nothing sounds into the tick: a note that starts and ends there
        // keeps its order.
        OrderCase { "noteStartingAndEndingInOneTickKeepsItsOrder", "0:90 3c 64,0:80 3c 00,480:90 3c 64,0:80 3c 00",
                    "0:90 3c 64,0:80 3c 00,480:90 3c 64,480:80 3c 00" },
        // Only one earlier note can sound: one note-off moves, the next ends
        // the new note.
        OrderCase { "oneNoteOffMovesPerSoundingKey", "0:90 3c 64,480:90 3c 64,0:80 3c 00,0:80 3c 00",
                    "0:90 3c 64,480:80 3c 00,480:90 3c 64,480:80 3c 00" },
        // What the reader added, read again, stays as it is (no note-off is
        // moved before both note-ons and matched once more).
        OrderCase { "addedNoteOffsReadBackUnchanged", "0:90 3c 64,0:80 3c 00,0:90 3c 64,480:80 3c 00",
                    "0:90 3c 64,0:80 3c 00,0:90 3c 64,480:80 3c 00" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

//==============================================================================
struct LimitCase
{
    // Used both in the failure message and to tell the cases apart.
    const char* name;
    std::vector<Track> tracks;
    // Ticks per quarter written in the file header; file ticks are rescaled from this to the clip
    // tick bound.
    int division;
    MidiLimitFailure expected;
};

std::vector<LimitCase> limitCases()
{
    // Limits: 12 events, 3 note-ons, clip tick 960 (one quarter note).
    auto notes = [] (int count, std::uint32_t lastDelta = 1)
    {
        Track track;
        for (int i = 0; i < count; ++i)
            track.event (i + 1 == count ? lastDelta : 1, { 0x90, (std::uint8_t) (60 + i), 100 }).event (0, { 0x80, (std::uint8_t) (60 + i), 0 });
        return track;
    };
    Track elevenEvents, twoEvents;
    // Ten controllers plus end-of-track give 11 events. With an empty track's end-of-track that
    // makes exactly 12, and twoEvents brings the total to 13.
    for (int i = 0; i < 10; ++i)
        elevenEvents.event (0, { 0xb0, 1, 1 });
    twoEvents.event (0, { 0xb0, 1, 1 });

    Track lateAndLoud;   // tick 960 + 1 at the first note-on past the limit
    // The fourth note-on crosses both the note-on limit and the tick bound: 481 ticks at 480 per
    // quarter rescale to 962, above 960. The expected tickOutOfRange shows that the tick is
    // checked first.
    lateAndLoud.event (0, { 0x90, 60, 1 }).event (0, { 0x90, 61, 1 }).event (0, { 0x90, 62, 1 }).event (481, { 0x90, 63, 1 });

    return {
        { "withinAllLimits", { notes (3, 478) }, 480, MidiLimitFailure::none },
        { "twelveEventsInTwoTracks", { elevenEvents, Track() }, 480, MidiLimitFailure::none },
        { "thirteenEventsInTwoTracks", { elevenEvents, twoEvents }, 480, MidiLimitFailure::tooManyEvents },
        { "fourthNoteOn", { notes (4) }, 480, MidiLimitFailure::tooManyNoteOns },
        { "noteOnsCountAcrossTracks", { notes (2), notes (2) }, 480, MidiLimitFailure::tooManyNoteOns },
        { "tickPastTheBound", { notes (3, 479) }, 480, MidiLimitFailure::tickOutOfRange },
        { "tickCheckedBeforeTheNoteCount", { lateAndLoud }, 480, MidiLimitFailure::tickOutOfRange },
        { "addedNoteOffsCount", { Track().event (0, { 0x90, 60, 1 }).event (0, { 0x90, 60, 1 }).event (0, { 0x90, 60, 1 })
                                     .event (0, { 0xb0, 1, 1 }).event (0, { 0xb0, 1, 1 }).event (0, { 0xb0, 1, 1 })
                                     .event (0, { 0xb0, 1, 1 }).event (0, { 0xb0, 1, 1 }).event (0, { 0xb0, 1, 1 })
                                     .event (0, { 0xb0, 1, 1 }) },
          480, MidiLimitFailure::tooManyEvents },
    };
}

TEST (MidiFileScanTest, RefusesAtTheFirstLimitCrossedInTheOrderChecked)
{
    // Limits in the order events, note-ons, clip tick bound, matching the comment in limitCases.
    const MidiFileLimits limits { 12, 3, 960 };
    for (const auto& [name, tracks, division, expected] : limitCases())
    {
        const auto bytes = test::smf::file (tracks, division);
        const auto layout = detail::scanMidiFileLayout (bytes.data(), bytes.size());
        ASSERT_TRUE (layout.readable) << name;
        const auto read = detail::readMidiFileTracks (bytes.data(), layout, limits);
        EXPECT_EQ (read.failure, expected) << name;
        // A refused file yields no tracks at all, not the tracks read before the limit was
        // crossed.
        EXPECT_EQ (read.tracks.size(), expected == MidiLimitFailure::none ? tracks.size() : 0u) << name;
    }
}

TEST (MidiFileScanTest, CountingStopsJustPastTheLimit)
{
    Bytes body;
    // Each event carries its own status byte and the chunk is built without end-of-track, so the
    // full count is exactly 100000.
    for (int i = 0; i < 100000; ++i)
        body.insert (body.end(), { 0x00, 0x90, 60, 100 });
    auto bytes = test::smf::header (1, 1, 96);
    bytes.insert (bytes.end(), { 'M', 'T', 'r', 'k' });
    test::smf::appendBigEndian (bytes, (std::uint32_t) body.size(), 4);
    bytes.insert (bytes.end(), body.begin(), body.end());

    const auto layout = detail::scanMidiFileLayout (bytes.data(), bytes.size());
    ASSERT_TRUE (layout.readable);
    // With a limit of 20000, counting stops at 20001: one event past the limit is enough to show
    // it was crossed, and the remaining 80000 events are never walked.
    EXPECT_EQ (detail::countTrackEvents (bytes.data(), layout.tracks[0], 20000), 20001u);
    EXPECT_EQ (detail::countTrackEvents (bytes.data(), layout.tracks[0], unlimited), 100000u);
}

TEST (MidiFileScanTest, RescalesWithExactHalvesToEven)
{
    // bound is the largest clip tick allowed; nullopt means the tick cannot be represented.
    struct Case { std::uint64_t tick; int ppq; std::int64_t bound; std::optional<std::int64_t> expected; };
    const Case cases[] {
        { 241, 480, 15728640, 482 },
        { 1, 1000, 15728640, 1 },       // 0.96
        { 1, 1920, 15728640, 0 },       // 0.5
        { 3, 1920, 15728640, 2 },       // 1.5
        { 5, 1920, 15728640, 2 },       // 2.5
        { 7, 1920, 15728640, 4 },       // 3.5
        { 16384, 1, 15728640, 15728640 },
        { 16385, 1, 15728640, std::nullopt },
        { 32767ull * 16384, 32767, 15728640, 15728640 },
        { 32767ull * 16384 + 1, 32767, 15728640, std::nullopt },
        { 1, 0, 15728640, std::nullopt },
        { 1, -1, 15728640, std::nullopt },
        { ~0ull, 960, 15728640, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ (detail::rescaleToClipTick (c.tick, c.ppq, c.bound), c.expected) << c.tick << " at " << c.ppq;
}
} // namespace
} // namespace tavo::melody
