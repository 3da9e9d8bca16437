/*
 * Tests the structured event log: each case opens a TavoStructuredLog on a fresh TemporaryFolder,
 * records lines, usually ends the log's scope, and then inspects the folder's files byte for byte.
 * Written lines are compared with a checked-in golden file after their timestamp is swapped for a
 * placeholder. Other tests cover value filtering, size rotation at its exact boundary,
 * rotated-file naming, the ".running" marker that reveals an abnormal previous exit, entries that
 * are not regular files, the default folder chosen from HOME, concurrent threads and processes,
 * and owner-only permissions.
 */
#include "melody/common/JsonInputGuard.h"
#include "melody/common/Utf8.h"
#include "melody/telemetry/TavoStructuredLog.h"
#include "melody/telemetry/detail/StructuredLogFiles.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <thread>
#include <vector>

using namespace tavo::melody;
using tavo::melody::test::TemporaryFolder;

namespace
{
// Local time to the millisecond followed by "Z" for a zero offset or by a signed hours:minutes
// offset, e.g. "2025-03-09T04:05:07.250+05:45".
const std::regex timestampPattern (R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}(Z|[+-]\d{2}:\d{2}))");

// The default limit of 1048576 bytes keeps short tests from rotating, and "0.1.0" is the version
// fixed in the golden lines and in the line shape checked by expectEveryLineIntact.
TavoStructuredLogOptions optionsFor (const juce::File& folder, std::int64_t maxBytes = 1048576, juce::String appVersion = "0.1.0")
{
    return { folder, maxBytes, appVersion };
}

juce::File eventsFileIn (const juce::File& folder)
{
    return folder.getChildFile ("events.jsonl");
}

// The lines of a log file; a final line without its LF is reported as a
// line that fails every check.
std::vector<std::string> linesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    // The raw bytes are kept rather than decoded, so lengths and multibyte sequences are compared
    // exactly as written.
    const std::string text ((const char*) bytes.getData(), bytes.getSize());

    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size())
    {
        const auto end = text.find ('\n', start);
        // For "ab\ncd" this yields "ab" and "unterminated: cd"; the prefix keeps a torn last line
        // from matching any expected line or the line shape.
        if (end == std::string::npos)
        {
            lines.push_back ("unterminated: " + text.substr (start));
            break;
        }
        lines.push_back (text.substr (start, end - start));
        start = end + 1;
    }
    return lines;
}

juce::Array<juce::File> rotatedFilesIn (const juce::File& folder)
{
    // The pattern takes rotated files but not "events.jsonl" itself; sorting by path puts a
    // stamp's plain name before its "_2" variant because '.' sorts before '_'.
    auto files = folder.findChildFiles (juce::File::findFiles, false, "events-*.jsonl");
    files.sort();
    return files;
}

// Replaces the one timestamp of a line by "@TIMESTAMP@" after checking its
// form; returns nothing when the line has no well-formed timestamp.
std::optional<std::string> withTimestampPlaceholder (const std::string& line, const std::string& key)
{
    // Matches the first `"key": "value"` pair, with the writer's single space after the colon; the
    // captured value must then match the whole timestamp pattern, not merely contain one.
    const std::regex field ("\"" + key + "\": \"([^\"]*)\"");
    std::smatch match;
    if (! std::regex_search (line, match, field) || ! std::regex_match (match[1].str(), timestampPattern))
        return std::nullopt;
    // Only the value is replaced, so the quotes, the key and the rest of the line still take part
    // in the golden comparison.
    return line.substr (0, (std::size_t) match.position (1)) + "@TIMESTAMP@"
         + line.substr ((std::size_t) (match.position (1) + match.length (1)));
}

std::map<std::string, std::string> goldenLines()
{
    std::map<std::string, std::string> golden;
    juce::StringArray lines;
    lines.addLines (test::testSourceFile ("telemetry/golden/structured_log_golden.txt").loadFileAsString());
    // Each golden line is "name<TAB>expected line", split at the first tab; lines without a tab
    // are ignored, and a repeated name keeps its last line.
    for (const auto& line : lines)
        if (line.contains ("\t"))
            golden[line.upToFirstOccurrenceOf ("\t", false, false).toStdString()] =
                line.fromFirstOccurrenceOf ("\t", false, false).toStdString();
    return golden;
}

GenerationRequest makeRequest (const juce::String& requestId, const juce::String& operation, int bars)
{
    GenerationRequest request;
    request.requestId = requestId;
    request.operation = operation;
    request.outputSpec.bars = bars;
    return request;
}

void writeBytes (const juce::File& file, std::size_t count)
{
    // The last byte is LF so the existing file ends in a whole line, e.g. count 4 gives "xxx\n";
    // count 0 leaves the created file empty because the write is skipped.
    std::string bytes (count, 'x');
    if (count > 0)
        bytes.back() = '\n';
    ASSERT_TRUE (file.create().wasOk());
    ASSERT_TRUE (count == 0 || file.replaceWithData (bytes.data(), bytes.size()));
}

// The byte length (without LF) of the line record ("e") writes: constant
// for a given time zone.
std::int64_t bareLineLength()
{
    // A scratch log measures its own line rather than relying on a constant, since the offset part
    // of the timestamp is one byte ("Z") or six ("+08:00") depending on the time zone.
    TemporaryFolder scratch;
    {
        TavoStructuredLog log (optionsFor (scratch.path()));
        log.record ("e");
    }
    // Minus one for the trailing LF.
    return eventsFileIn (scratch.path()).getSize() - 1;
}
} // namespace

// One golden test: name selects the expected line and names the test instance, appVersion goes
// into the log options, and write makes the calls on a fresh log that must leave exactly one line.
struct GoldenCase
{
    std::string name;
    juce::String appVersion;
    std::function<void (TavoStructuredLog&)> write;

    // Lets the test report show the case name instead of the bytes of the std::function.
    friend void PrintTo (const GoldenCase& c, std::ostream* out) { *out << c.name; }
};

std::string goldenCaseName (const ::testing::TestParamInfo<GoldenCase>& test)
{
    return test.param.name;
}

class TavoStructuredLogGolden : public ::testing::TestWithParam<GoldenCase>
{
};

TEST_P (TavoStructuredLogGolden, WritesTheExpectedLine)
{
    const auto golden = goldenLines();
    // The map holds each name at most once, so this fails only when the golden file lacks the
    // case.
    ASSERT_EQ (golden.count (GetParam().name), 1u);

    TemporaryFolder folder;
    {
        TavoStructuredLog log (optionsFor (folder.path(), 1048576, GetParam().appVersion));
        GetParam().write (log);
    }

    const auto lines = linesOf (eventsFileIn (folder.path()));
    ASSERT_EQ (lines.size(), 1u);
    // A missing or malformed timestamp yields nullopt, which never equals a golden line.
    EXPECT_EQ (withTimestampPlaceholder (lines[0], "timestamp"), golden.at (GetParam().name));
}

INSTANTIATE_TEST_SUITE_P (
    Lines, TavoStructuredLogGolden,
    ::testing::Values (
        GoldenCase { "started", "0.1.0", [] (auto& log) {
            log.record ("generation_started",
                        TavoStructuredLog::generationData (makeRequest ("req-0001", "generate_from_scratch", 8), AiModelTier::Lumo));
        } },
        GoldenCase { "succeeded", "0.1.0", [] (auto& log) {
            log.recordGenerationSucceeded (makeRequest ("req-0001", "generate_from_scratch", 8), AiModelTier::Vantor, 3, 1234);
        } },
        GoldenCase { "failed", "0.1.0", [] (auto& log) {
            // A non-ASCII request id and an operation with a space and '!' exercise the filter
            // inside a generated line.
            log.recordGenerationFailed (makeRequest (utf8 ("请求 42"), "Vary Melody!", 16), AiModelTier::Zentra, "http 524", 524, 0);
        } },
        GoldenCase { "cancelled", "0.1.0", [] (auto& log) {
            // Empty ids and zero bars: the golden line fixes which keys are then left out and how
            // the large integer is written.
            log.recordGenerationCancelled (makeRequest ({}, {}, 0), AiModelTier::Lumo, 9007199254740993LL);
        } },
        GoldenCase { "custom", "1.2 beta", [] (auto& log) {
            // Numeric fields set explicitly to zero; the golden line records how zeros are
            // written.
            TavoStructuredLogData data;
            data.errorCode = "x";
            data.httpStatus = 0;
            data.candidateCount = 0;
            data.outputBars = 0;
            log.record (utf8 ("custom event ü"), data);
        } },
        GoldenCase { "bare", "", [] (auto& log) { log.record ("e"); } }),
    goldenCaseName);

TEST (TavoStructuredLog, RunningMarkerHoldsTheStartAndGoesAtNormalExit)
{
    TemporaryFolder folder;
    const auto marker = folder.child (".running");
    {
        TavoStructuredLog log (optionsFor (folder.path()));
        ASSERT_TRUE (marker.existsAsFile());
        // The marker holds its start time under "startedAt" and is compared like a line, with that
        // timestamp replaced.
        EXPECT_EQ (withTimestampPlaceholder (marker.loadFileAsString().toStdString(), "startedAt"), goldenLines().at ("marker"));
        EXPECT_FALSE (eventsFileIn (folder.path()).exists()) << "a clean start writes no line";
        // The marker is the only entry, so starting leaves no temporary file and no events file
        // behind.
        EXPECT_EQ (folder.path().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
    }
    // Ending the log's scope normally removes the marker.
    EXPECT_FALSE (marker.exists());
}

struct FilterCase
{
    const char* label;
    juce::String input;
    std::optional<std::string> written; // nothing: the key is left out

    friend void PrintTo (const FilterCase& c, std::ostream* out) { *out << c.label; }
};

std::string filterCaseName (const ::testing::TestParamInfo<FilterCase>& test)
{
    return test.param.label;
}

class TavoStructuredLogFilter : public ::testing::TestWithParam<FilterCase>
{
};

TEST_P (TavoStructuredLogFilter, FiltersAndCutsTextValues)
{
    TemporaryFolder folder;
    {
        TavoStructuredLog log (optionsFor (folder.path()));
        TavoStructuredLogData data;
        data.requestId = GetParam().input;
        log.record ("e", data);
    }
    const auto lines = linesOf (eventsFileIn (folder.path()));
    ASSERT_EQ (lines.size(), 1u);

    // Parsing the line checks that the filtered value still sits inside valid JSON.
    const auto parsed = parseGuardedJson (juce::String::fromUTF8 (lines[0].c_str()));
    ASSERT_TRUE (parsed.isObject()) << lines[0];
    if (GetParam().written)
        EXPECT_EQ (parsed["requestId"].toString().toStdString(), *GetParam().written);
    else
        EXPECT_FALSE (parsed.hasProperty ("requestId"));
}

// In these cases 'A', 'z', '0', '9', '.', '-' and '_' are kept, while space, quote, backslash, LF
// and each of the three UTF-8 bytes of "中" become '_'; an empty value drops the key, and values
// are cut to 128 bytes after replacement, so 50 "中" (150 bytes) become 128 underscores.
INSTANTIATE_TEST_SUITE_P (
    Values, TavoStructuredLogFilter,
    ::testing::Values (
        FilterCase { "empty", "", std::nullopt },
        FilterCase { "blank", "a b", "a_b" },
        FilterCase { "chinese", utf8 ("中"), "___" },
        FilterCase { "safe", "Az09.-_", "Az09.-_" },
        FilterCase { "quoteAndControl", "\"x\\\n", "_x__" },
        FilterCase { "long", juce::String::repeatedString ("a", 200), std::string (128, 'a') },
        FilterCase { "longMultiByte", juce::String::repeatedString (utf8 ("中"), 50), std::string (128, '_') }),
    filterCaseName);

TEST (TavoStructuredLog, EventNamesThatFilterToNothingWriteNothing)
{
    TemporaryFolder folder;
    TavoStructuredLog log (optionsFor (folder.path()));
    // An empty event name writes no line and does not even create the events file.
    log.record ("");
    EXPECT_FALSE (eventsFileIn (folder.path()).exists());

    // A name made only of replaced bytes is not empty after filtering, so it is written as "___".
    log.record (utf8 ("中"));
    const auto lines = linesOf (eventsFileIn (folder.path()));
    ASSERT_EQ (lines.size(), 1u);
    EXPECT_NE (lines[0].find ("\"event\": \"___\""), std::string::npos) << lines[0];
}

struct TimestampCase
{
    long offsetSeconds;
    const char* expected;

    friend void PrintTo (const TimestampCase& c, std::ostream* out) { *out << c.expected; }
};

class StructuredLogTimestamp : public ::testing::TestWithParam<TimestampCase>
{
};

TEST_P (StructuredLogTimestamp, FormatsLocalTimeWithItsOffset)
{
    // std::tm counts years from 1900 and months from 0, so these fields mean 9 March 2025;
    // tm_gmtoff is in seconds east of UTC.
    detail::LocalTime time;
    time.fields.tm_year = 2025 - 1900;
    time.fields.tm_mon = 2;
    time.fields.tm_mday = 9;
    time.fields.tm_hour = 4;
    time.fields.tm_min = 5;
    time.fields.tm_sec = 7;
    time.fields.tm_gmtoff = GetParam().offsetSeconds;
    time.millis = 250;
    EXPECT_EQ (detail::formatLogTimestamp (time), GetParam().expected);
}

// The last case shows the sign comes from the whole offset: -1800 s has zero hours yet is written
// "-00:30".
INSTANTIATE_TEST_SUITE_P (Offsets, StructuredLogTimestamp,
                          ::testing::Values (TimestampCase { 0, "2025-03-09T04:05:07.250Z" },
                                             TimestampCase { 8 * 3600, "2025-03-09T04:05:07.250+08:00" },
                                             TimestampCase { 5 * 3600 + 45 * 60, "2025-03-09T04:05:07.250+05:45" },
                                             TimestampCase { -(2 * 3600 + 30 * 60), "2025-03-09T04:05:07.250-02:30" },
                                             TimestampCase { -30 * 60, "2025-03-09T04:05:07.250-00:30" }));

TEST (StructuredLogFiles, RotatedNamesCarryTheStampAndANumberFromTwo)
{
    // tm_mon 11 is December. Number 1 adds no suffix; 2 and above add "_n" before the extension.
    std::tm time {};
    time.tm_year = 2025 - 1900;
    time.tm_mon = 11;
    time.tm_mday = 31;
    time.tm_hour = 23;
    time.tm_min = 59;
    time.tm_sec = 58;
    EXPECT_EQ (detail::rotatedEventsFileName (time, 1), "events-20251231-235958.jsonl");
    EXPECT_EQ (detail::rotatedEventsFileName (time, 2), "events-20251231-235958_2.jsonl");
    EXPECT_EQ (detail::rotatedEventsFileName (time, 13), "events-20251231-235958_13.jsonl");
}

TEST (StructuredLogFiles, MoveNeverReplacesAnExistingTarget)
{
    TemporaryFolder folder;
    const auto source = folder.child ("events.jsonl");
    const auto target = folder.child ("events-1.jsonl");
    ASSERT_TRUE (source.replaceWithText ("ours\n", false, false, "\n"));
    ASSERT_TRUE (target.replaceWithText ("another process\n", false, false, "\n"));

    // The existing target, which may be another writer's rotated file, is not overwritten and the
    // source stays in place.
    EXPECT_EQ (detail::moveWithoutReplacing (source, target), detail::MoveResult::targetExists);
    EXPECT_EQ (source.loadFileAsString(), "ours\n");
    EXPECT_EQ (target.loadFileAsString(), "another process\n");

    const auto freeTarget = folder.child ("events-2.jsonl");
    EXPECT_EQ (detail::moveWithoutReplacing (source, freeTarget), detail::MoveResult::moved);
    EXPECT_FALSE (source.exists());
    EXPECT_EQ (freeTarget.loadFileAsString(), "ours\n");

    // The source was moved away above, so a further move reports it missing.
    EXPECT_EQ (detail::moveWithoutReplacing (source, folder.child ("events-3.jsonl")), detail::MoveResult::sourceMissing);
}

// The size test counts the existing file plus the new line without its LF:
// reaching the limit rotates first. Limits below 256 count as 256.
struct BoundaryCase
{
    std::int64_t optionMaxBytes;
    std::int64_t effectiveMaxBytes;
    int delta; // existing bytes = effective limit - line length + delta
    bool rotates;

    friend void PrintTo (const BoundaryCase& c, std::ostream* out)
    {
        *out << "maxBytes " << c.optionMaxBytes << ", delta " << c.delta;
    }
};

class TavoStructuredLogRotation : public ::testing::TestWithParam<BoundaryCase>
{
};

TEST_P (TavoStructuredLogRotation, RotatesExactlyWhenTheLimitIsReached)
{
    const auto lineLength = bareLineLength();
    // For a 256-byte limit and a 120-byte line, delta 0 gives 136 existing bytes; 136 + 120 = 256
    // reaches the limit and rotates, while delta -1 gives 135 bytes and an append.
    const auto existing = (std::size_t) (GetParam().effectiveMaxBytes - lineLength + GetParam().delta);

    TemporaryFolder folder;
    const auto events = eventsFileIn (folder.path());
    writeBytes (events, existing);
    {
        TavoStructuredLog log (optionsFor (folder.path(), GetParam().optionMaxBytes));
        log.record ("e");
    }

    const auto rotated = rotatedFilesIn (folder.path());
    if (GetParam().rotates)
    {
        ASSERT_EQ (rotated.size(), 1);
        // The rotated file keeps exactly the old bytes, and the fresh events file holds only the
        // new line and its LF.
        EXPECT_EQ (rotated[0].getSize(), (std::int64_t) existing);
        EXPECT_EQ (events.getSize(), lineLength + 1);
    }
    else
    {
        EXPECT_EQ (rotated.size(), 0);
        EXPECT_EQ (events.getSize(), (std::int64_t) existing + lineLength + 1);
    }
}

// Limits 0 and 100 both act as 256; 257 shows that a limit above 256 is taken as given.
INSTANTIATE_TEST_SUITE_P (Limits, TavoStructuredLogRotation,
                          ::testing::Values (BoundaryCase { 1048576, 1048576, 0, true },
                                             BoundaryCase { 1048576, 1048576, -1, false },
                                             BoundaryCase { 0, 256, 0, true },
                                             BoundaryCase { 100, 256, -1, false },
                                             BoundaryCase { 257, 257, 0, true },
                                             BoundaryCase { 257, 257, -1, false }));

TEST (TavoStructuredLog, ALineLongerThanTheLimitRotatesEvenAnEmptyFile)
{
    TemporaryFolder folder;
    const auto events = eventsFileIn (folder.path());
    ASSERT_TRUE (events.create().wasOk());
    {
        // Two 128-byte fields make the line alone longer than 256 bytes, so 0 existing bytes plus
        // the line already reach the limit.
        TavoStructuredLog log (optionsFor (folder.path(), 256));
        TavoStructuredLogData data;
        data.requestId = juce::String::repeatedString ("r", 128);
        data.operation = juce::String::repeatedString ("o", 128);
        log.record ("e", data);
    }
    const auto rotated = rotatedFilesIn (folder.path());
    ASSERT_EQ (rotated.size(), 1);
    // The empty file is still moved aside, keeping its size of 0.
    EXPECT_EQ (rotated[0].getSize(), 0);
    EXPECT_EQ (linesOf (events).size(), 1u);
}

namespace
{
// Records three ~200-byte lines with a 256-byte limit: two rotations.
void recordThreeLongLines (const juce::File& folder)
{
    // Each line is about 200 bytes, so the second line reaches the 256-byte limit with the first
    // already there and rotates, and the third rotates again; the events file ends with only the
    // third line.
    TavoStructuredLog log (optionsFor (folder, 256));
    TavoStructuredLogData data;
    data.requestId = juce::String::repeatedString ("r", 100);
    for (int i = 0; i < 3; ++i)
        log.record ("e", data);
}

juce::String stampOf (const juce::File& rotated)
{
    return rotated.getFileName().substring (7, 22); // "events-" YYYYMMDD-HHMMSS
}
} // namespace

TEST (TavoStructuredLog, TwoRotationsInOneSecondNumberTheSecondName)
{
    // Both rotations usually fall within one second; when they straddle a second boundary the
    // names carry different stamps, and the attempt is retried in a new folder, up to five times.
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        TemporaryFolder folder;
        recordThreeLongLines (folder.path());

        const auto rotated = rotatedFilesIn (folder.path());
        ASSERT_EQ (rotated.size(), 2);
        if (stampOf (rotated[0]) != stampOf (rotated[1]))
            continue; // the two rotations fell into different seconds

        const auto stamp = stampOf (rotated[0]);
        EXPECT_EQ (rotated[0].getFileName(), "events-" + stamp + ".jsonl");
        EXPECT_EQ (rotated[1].getFileName(), "events-" + stamp + "_2.jsonl");
        EXPECT_EQ (linesOf (eventsFileIn (folder.path())).size(), 1u);
        return;
    }
    FAIL() << "no two rotations fell into one second in five attempts";
}

TEST (TavoStructuredLog, RotationKeepsRotatedFilesOfOtherWriters)
{
    TemporaryFolder folder;
    detail::LocalTime now = detail::localTimeNow();
    std::vector<juce::File> foreign;
    for (int second = 0; second < 4; ++second)
    {
        // mktime normalises overflowing seconds, e.g. 58 + 3 becomes 1 in the next minute, giving
        // four valid consecutive stamps.
        auto time = now.fields;
        time.tm_sec += second;
        std::mktime (&time);
        // Plain names for this second and the next three are taken, so the writer's two rotations,
        // whenever they happen in that span, must pick numbered names instead of replacing these.
        foreign.push_back (folder.child (juce::String (detail::rotatedEventsFileName (time, 1))));
        ASSERT_TRUE (foreign.back().replaceWithText ("another process\n", false, false, "\n"));
    }

    recordThreeLongLines (folder.path());

    for (const auto& file : foreign)
        EXPECT_EQ (file.loadFileAsString(), "another process\n") << file.getFileName();
    // Four planted files plus the writer's two.
    EXPECT_EQ (rotatedFilesIn (folder.path()).size(), 6);
}

TEST (TavoStructuredLog, LeftoverMarkerGivesOneAbnormalExitLineAndIsRewritten)
{
    TemporaryFolder folder;
    const auto marker = folder.child (".running");
    ASSERT_TRUE (marker.replaceWithText ("left by a crashed process"));
    {
        TavoStructuredLog log (optionsFor (folder.path()));
        // The leftover marker has been replaced by one holding a well-formed start time.
        EXPECT_TRUE (withTimestampPlaceholder (marker.loadFileAsString().toStdString(), "startedAt").has_value());
        log.record ("after_start");
    }
    const auto lines = linesOf (eventsFileIn (folder.path()));
    ASSERT_EQ (lines.size(), 2u);
    // The abnormal-exit line comes before any recorded line and carries only the common keys.
    EXPECT_EQ (withTimestampPlaceholder (lines[0], "timestamp"),
               R"({"schemaVersion": 1, "timestamp": "@TIMESTAMP@", "appVersion": "0.1.0", "event": "previous_run_may_have_exited_abnormally"})");
    EXPECT_FALSE (marker.exists());
}

TEST (TavoStructuredLog, MarkerFolderIsNeitherAnAbnormalExitNorReplaced)
{
    TemporaryFolder folder;
    const auto marker = folder.child (".running");
    ASSERT_TRUE (marker.createDirectory().wasOk());
    {
        TavoStructuredLog log (optionsFor (folder.path()));
        log.record ("e");
    }
    // A directory at the marker path is neither reported as an abnormal exit nor removed.
    EXPECT_TRUE (marker.isDirectory());
    const auto lines = linesOf (eventsFileIn (folder.path()));
    ASSERT_EQ (lines.size(), 1u);
    EXPECT_NE (lines[0].find ("\"event\": \"e\""), std::string::npos);
    // Only the marker folder and events.jsonl remain.
    EXPECT_EQ (folder.path().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 2) << "no temporary file left";
}

TEST (TavoStructuredLog, SharedFolderSecondInstanceSeesTheFirstOnesMarker)
{
    TemporaryFolder folder;
    const auto marker = folder.child (".running");
    auto first = std::make_unique<TavoStructuredLog> (optionsFor (folder.path()));
    auto second = std::make_unique<TavoStructuredLog> (optionsFor (folder.path()));

    // The first instance's marker looks like a leftover to the second, which writes the only line.
    const auto lines = linesOf (eventsFileIn (folder.path()));
    ASSERT_EQ (lines.size(), 1u);
    EXPECT_NE (lines[0].find ("previous_run_may_have_exited_abnormally"), std::string::npos);

    first.reset();
    // The marker is shared by name, so the first instance's exit removes it even though the second
    // is still open.
    EXPECT_FALSE (marker.exists());
    second.reset();
    EXPECT_FALSE (marker.exists());
}

TEST (TavoStructuredLog, UncreatableFolderWritesNothingAndTouchesNothing)
{
    TemporaryFolder folder;
    const auto inTheWay = folder.child ("logs");
    ASSERT_TRUE (inTheWay.replaceWithText ("a file where the log folder belongs"));
    {
        // A regular file stands where the folder should be, so the folder cannot be created: the
        // log is not ready and records do nothing.
        TavoStructuredLog log (optionsFor (inTheWay));
        EXPECT_FALSE (log.isReady());
        log.record ("e");
        log.recordGenerationCancelled (makeRequest ("r", "o", 1), AiModelTier::Lumo, 5);
    }
    {
        // A folder below that file cannot be created either.
        TavoStructuredLog log (optionsFor (inTheWay.getChildFile ("deeper")));
        EXPECT_FALSE (log.isReady());
        log.record ("e");
    }
    EXPECT_EQ (inTheWay.loadFileAsString(), "a file where the log folder belongs");
    // The file keeps its text, and no other entry appears beside it.
    EXPECT_EQ (folder.path().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}

TEST (TavoStructuredLog, EventsFileThatIsAFolderLosesTheLineQuietly)
{
    TemporaryFolder folder;
    ASSERT_TRUE (eventsFileIn (folder.path()).createDirectory().wasOk());
    // With a 256-byte limit, the folder at the events path is neither written into nor rotated
    // away.
    TavoStructuredLog log (optionsFor (folder.path(), 256));
    log.record ("e");
    EXPECT_TRUE (eventsFileIn (folder.path()).isDirectory());
    EXPECT_EQ (rotatedFilesIn (folder.path()).size(), 0);
}

// What may stand where "events.jsonl" should be: the line is dropped at once
// (no hang on a FIFO with the mutex held), nothing behind a link is written,
// and the next line still goes through the same check.
TEST (TavoStructuredLog, EventsFileThatIsAFifoOrALinkIsNeverWrittenThrough)
{
    TemporaryFolder folder;
    const auto target = folder.child ("someone-elses.txt");
    ASSERT_TRUE (target.replaceWithText ("theirs"));

    struct Case
    {
        const char* name;
        std::function<bool (const juce::File& events)> plant;
    };
    const Case cases[] {
        { "FIFO without a reader", [] (const juce::File& events) { return ::mkfifo (events.getFullPathName().toRawUTF8(), 0600) == 0; } },
        { "link to another file", [&target] (const juce::File& events)
          { return ::symlink (target.getFullPathName().toRawUTF8(), events.getFullPathName().toRawUTF8()) == 0; } },
        { "dangling link", [&folder] (const juce::File& events)
          { return ::symlink (folder.child ("created-through-link").getFullPathName().toRawUTF8(), events.getFullPathName().toRawUTF8()) == 0; } },
    };

    // Each case plants its entry in a folder of its own.
    for (const auto& [name, plant] : cases)
    {
        const TemporaryFolder logFolder;
        const auto events = eventsFileIn (logFolder.path());
        ASSERT_TRUE (plant (events)) << name;

        TavoStructuredLog log (optionsFor (logFolder.path()));
        // Recording runs on another thread so that an open that blocks on a FIFO without a reader
        // fails the five-second check instead of stalling the run; three records show the check is
        // repeated for each line.
        auto written = std::async (std::launch::async, [&log]
        {
            for (int i = 0; i < 3; ++i)
                log.record ("e");
        });
        ASSERT_EQ (written.wait_for (std::chrono::seconds (5)), std::future_status::ready) << name << ": record hangs";

        EXPECT_EQ (target.loadFileAsString(), "theirs") << name;
        // A dangling link's target must not be created through the link.
        EXPECT_FALSE (folder.child ("created-through-link").exists()) << name;
        struct stat info {};
        // lstat does not follow links, so this checks that the planted FIFO or link itself is
        // still in place and was not replaced by a regular file.
        ASSERT_EQ (::lstat (events.getFullPathName().toRawUTF8(), &info), 0) << name;
        EXPECT_FALSE (S_ISREG (info.st_mode)) << name << ": left as it was";
    }
}

// A FIFO with a reader opens without blocking, but is still not a regular
// file: nothing is written into it.
TEST (TavoStructuredLog, EventsFifoWithAReaderGetsNothing)
{
    TemporaryFolder folder;
    const auto events = eventsFileIn (folder.path());
    ASSERT_EQ (::mkfifo (events.getFullPathName().toRawUTF8(), 0600), 0);
    // Opening the read end with O_NONBLOCK returns at once, and a waiting reader lets a writer's
    // open succeed too.
    const auto reader = ::open (events.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE (reader, 0);

    {
        TavoStructuredLog log (optionsFor (folder.path()));
        log.record ("e");
    }
    char byte = 0;
    // A read of 0 (no writer left) or -1 (nothing to read) both mean no byte arrived.
    EXPECT_LE (::read (reader, &byte, 1), 0);
    ::close (reader);
}

// HOME unset, empty, relative or "/": the log goes below the passwd entry's
// home folder, never to "/Library" at the root.
TEST (TavoStructuredLog, UnusableHomeNeverPutsTheLogAtTheRoot)
{
    const auto* previous = std::getenv ("HOME");
    // HOME is saved, including whether it was unset, and restored after the loop.
    const std::optional<std::string> savedHome = previous != nullptr ? std::optional<std::string> (previous) : std::nullopt;

    for (const char* home : { "", "relative/home", "/" })
    {
        ::setenv ("HOME", home, 1);
        const auto folder = TavoStructuredLog::defaultDirectory();
        EXPECT_FALSE (folder.getFullPathName().startsWith ("/Library")) << home;
        // Either no folder at all (an empty File) or the usual logs path below some home folder.
        EXPECT_TRUE (folder == juce::File() || folder.getFullPathName().endsWith ("/Library/Application Support/Tavo Melody/logs")) << home;
    }

    if (savedHome)
        ::setenv ("HOME", savedHome->c_str(), 1);
    else
        ::unsetenv ("HOME");
}

TEST (TavoStructuredLog, DefaultFolderIsBelowTheHomeFolder)
{
    TemporaryFolder home;
    const auto* previous = std::getenv ("HOME");
    // HOME is pointed at a scratch folder so the default path is predictable.
    const std::string savedHome = previous != nullptr ? previous : "";
    ::setenv ("HOME", home.path().getFullPathName().toRawUTF8(), 1);

    const auto expected = home.child ("Library/Application Support/Tavo Melody/logs");
    const auto defaultFolder = TavoStructuredLog::defaultDirectory();
    {
        // An empty folder in the options makes the log use the default folder, where it places its
        // marker.
        TavoStructuredLog log (optionsFor (juce::File()));
        EXPECT_EQ (log.getDirectory(), expected);
        EXPECT_TRUE (expected.getChildFile (".running").existsAsFile());
    }

    if (previous != nullptr)
        ::setenv ("HOME", savedHome.c_str(), 1);
    else
        ::unsetenv ("HOME");

    // The default was read while HOME pointed at the scratch folder; it is checked only after HOME
    // is restored.
    EXPECT_EQ (defaultFolder, expected);
}

namespace
{
// Every line in every log file of the folder is one whole, parseable line of
// the writers' shape, and together they hold exactly the expected ids. Up to
// `abnormalExitLines` lines may say that another writer's marker was found.
void expectEveryLineIntact (const juce::File& folder, const std::set<std::string>& expectedIds, int abnormalExitLines = 0)
{
    // The shape fixes key order, spacing, version and event name, so a line mixed with another
    // writer's or torn by rotation fails it.
    static const std::regex shape (
        R"(\{"schemaVersion": 1, "timestamp": "[-0-9T:.+Z]+", "appVersion": "0\.1\.0", "event": "writer_line", "requestId": "[a-z0-9-]+"\})");

    std::multiset<std::string> ids;
    int badLines = 0;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.jsonl"))
    {
        for (const auto& line : linesOf (file))
        {
            const auto parsed = parseGuardedJson (juce::String (line));
            // Up to abnormalExitLines such lines are skipped; the post-decrement spends the
            // allowance, and any further one fails the shape check below.
            if (line.find ("\"event\": \"previous_run_may_have_exited_abnormally\"}") != std::string::npos && abnormalExitLines-- > 0)
                continue;
            if (! std::regex_match (line, shape) || ! parsed.isObject())
            {
                // Every bad line is counted, but only the first three are reported, to keep the
                // output readable.
                if (++badLines <= 3)
                    ADD_FAILURE() << file.getFileName() << ": " << line;
                continue;
            }
            ids.insert (parsed["requestId"].toString().toStdString());
        }
    }
    EXPECT_EQ (badLines, 0);
    // Together with the set comparison below, equal sizes mean each expected id appears exactly
    // once: none lost, none duplicated.
    EXPECT_EQ (ids.size(), expectedIds.size());
    EXPECT_EQ (std::set<std::string> (ids.begin(), ids.end()), expectedIds);
}

// Ids are "<writer>-<index>", e.g. "t3-999".
std::set<std::string> idsFor (const std::vector<std::string>& writers, int linesEach)
{
    std::set<std::string> ids;
    for (const auto& writer : writers)
        for (int i = 0; i < linesEach; ++i)
            ids.insert (writer + "-" + std::to_string (i));
    return ids;
}
} // namespace

TEST (TavoStructuredLog, EightThreadsWritingKeepEveryLineWhole)
{
    constexpr int linesEach = 1000;
    const std::vector<std::string> writers { "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7" };

    TemporaryFolder folder;
    {
        // 8000 lines of roughly 130 bytes against a 64 KiB limit force many rotations while the
        // threads are writing.
        TavoStructuredLog log (optionsFor (folder.path(), 64 * 1024));
        std::vector<std::thread> threads;
        for (const auto& writer : writers)
        {
            threads.emplace_back ([&log, writer] {
                TavoStructuredLogData data;
                for (int i = 0; i < linesEach; ++i)
                {
                    // The data object is reused; only requestId changes from line to line.
                    data.requestId = juce::String (writer + "-" + std::to_string (i));
                    log.record ("writer_line", data);
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
    }

    EXPECT_GE (rotatedFilesIn (folder.path()).size(), 2);
    expectEveryLineIntact (folder.path(), idsFor (writers, linesEach));
}

TEST (TavoStructuredLog, TwoProcessesWritingKeepEveryLineWhole)
{
    constexpr int linesEach = 1000;
    const std::vector<std::string> writers { "p0", "p1" };

    TemporaryFolder folder;
    const auto logFolder = folder.child ("logs");
    const auto go = folder.child ("go");

    std::vector<std::unique_ptr<juce::ChildProcess>> children;
    for (const auto& writer : writers)
    {
        children.push_back (std::make_unique<juce::ChildProcess>());
        // Each child gets the log folder, the go file, its writer name, its line count and a
        // 65536-byte limit.
        ASSERT_TRUE (children.back()->start (juce::StringArray { TAVO_LOG_WRITER, logFolder.getFullPathName(), go.getFullPathName(),
                                                                 juce::String (writer), juce::String (linesEach), "65536" },
                                             0));
    }
    // The go file is created only after both children have been started.
    ASSERT_TRUE (go.create().wasOk());

    for (auto& child : children)
    {
        ASSERT_TRUE (child->waitForProcessToFinish (60000));
        EXPECT_EQ (child->getExitCode(), 0u);
    }

    EXPECT_GE (rotatedFilesIn (logFolder).size(), 2);
    // One abnormal-exit line is allowed because a writer that starts while the other's marker
    // exists reports it, as in SharedFolderSecondInstanceSeesTheFirstOnesMarker.
    expectEveryLineIntact (logFolder, idsFor (writers, linesEach), 1);
}

namespace
{
// ---------------------------------------------------------------------------
// Per-user files are owner-only

mode_t permissionsOf (const juce::File& file)
{
    struct stat info {};
    // lstat judges a link itself; 07777 keeps the permission, setuid, setgid and sticky bits, and
    // a failed lstat gives 0, which fails every check.
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

TEST (TavoStructuredLogFiles, FoldersAndFilesAreOwnerOnlyUnderTheUsualUmask)
{
    // Under umask 022, plain creation gives 0755 folders and 0644 files, so 0700 and 0600 show
    // that the modes are set explicitly.
    const auto previousMask = ::umask (022);
    TemporaryFolder temporary;
    const auto folder = temporary.child ("Library/Application Support/Tavo Melody/logs");
    {
        TavoStructuredLog log (optionsFor (folder));
        log.record ("generation_started", {});
        EXPECT_EQ (permissionsOf (folder.getChildFile (".running")), 0600u);
    }
    // Every folder the log created, from logs up to just below the temporary folder, must be
    // owner-only.
    for (auto f = folder; f != temporary.path(); f = f.getParentDirectory())
        EXPECT_EQ (permissionsOf (f), 0700u) << f.getFullPathName();
    EXPECT_EQ (permissionsOf (eventsFileIn (folder)), 0600u);

    // An events file left readable by others is made owner-only by the next
    // line; a folder that already existed keeps its mode.
    ASSERT_EQ (::chmod (eventsFileIn (folder).getFullPathName().toRawUTF8(), 0644), 0);
    // With the modes loosened by hand, the next record tightens the events file back to 0600 but
    // leaves the existing folder at 0755.
    ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0755), 0);
    // The temporary log is opened, records and is destroyed within this one statement.
    TavoStructuredLog (optionsFor (folder)).record ("generation_started", {});
    EXPECT_EQ (permissionsOf (eventsFileIn (folder)), 0600u);
    EXPECT_EQ (permissionsOf (folder), 0755u);
    ::umask (previousMask);
}
} // namespace
