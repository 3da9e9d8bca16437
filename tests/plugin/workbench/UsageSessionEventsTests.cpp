// The editor's own usage events: the session's announcement, the export
// event and the end of the session with its duration.
#include "workbench/UsageSessionEvents.h"

#include "support/JsonValueEquality.h"

#include <gtest/gtest.h>

namespace tavo::melody::test
{

// Duration is the span from the announced start to now, in seconds: 90,000 ms gives 90.0 and 1 ms
// gives 0.001. A start of zero or below, or a start later than now, gives 0.0 rather than a
// negative value.
TEST (UsageSessionEvents, DurationCountsFromTheAnnouncedStartOnly)
{
    const std::int64_t now = 1781000000123;
    EXPECT_DOUBLE_EQ (usageSessionDurationSeconds (now - 90000, now), 90.0);
    EXPECT_DOUBLE_EQ (usageSessionDurationSeconds (now - 1, now), 0.001);
    EXPECT_DOUBLE_EQ (usageSessionDurationSeconds (0, now), 0.0);        // never announced
    EXPECT_DOUBLE_EQ (usageSessionDurationSeconds (-5, now), 0.0);
    EXPECT_DOUBLE_EQ (usageSessionDurationSeconds (now + 500, now), 0.0); // clock went back
}

// The end event must carry exactly these two data members in this order. Its duration must be
// stored as a double, so 90,000 ms reads back as 90.0.
TEST (UsageSessionEvents, TheSessionEndsWithItsPhaseAndDurationOnly)
{
    const std::int64_t now = 1781000000123;
    const auto event = sessionEndEvent (now - 90000, now);
    EXPECT_EQ (event.type, "session_end");
    EXPECT_EQ (memberNames (event.data), (juce::StringArray { "eventPhase", "duration_seconds" }));
    EXPECT_EQ (event.data["eventPhase"].toString(), "session_end");
    EXPECT_TRUE (event.data["duration_seconds"].isDouble());
    EXPECT_DOUBLE_EQ ((double) event.data["duration_seconds"], 90.0);
}

// The start event carries only the product name and its phase, with no summary of any request.
TEST (UsageSessionEvents, AnEditorActionAnnouncesTheSessionWithoutARequestSummary)
{
    const auto event = editorSessionStartEvent();
    EXPECT_EQ (event.type, "session_start");
    EXPECT_EQ (memberNames (event.data), (juce::StringArray { "product", "eventPhase" }));
    EXPECT_EQ (event.data["product"].toString(), "tavo_melody");
    EXPECT_EQ (event.data["eventPhase"].toString(), "session_start");
}

TEST (UsageSessionEvents, AnExportAlwaysReportsIndexZeroAndItsPhase)
{
    MidiCandidate exported;
    exported.id = "c-3";
    exported.role = "bass";
    // An id such as "c-3" does not turn into index 3: the exported event reports index 0 whatever
    // candidate it is given.
    const auto event = midiExportedEvent (exported);
    EXPECT_EQ (event.type, "melody_midi_exported");
    EXPECT_EQ ((int) event.data["selectedCandidateIndex"], 0);
    EXPECT_EQ (event.data["eventPhase"].toString(), "midi_exported");
}
} // namespace tavo::melody::test
