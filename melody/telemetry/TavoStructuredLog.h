#pragma once

#include "melody/common/Version.h"
#include "melody/gateway/ModelTiers.h"
#include "melody/request/GenerationRequest.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <mutex>
#include <string>

namespace tavo::melody
{
struct TavoStructuredLogOptions
{
    juce::File directory;               // empty: the per-user default folder
    std::int64_t maxBytes = 1048576;    // rotation size; below 256 counts as 256
    juce::String appVersion { melodyVersion };
};

// The optional keys of one log line. Text values are written filtered; a key
// is left out while its field holds the default shown.
struct TavoStructuredLogData
{
    juce::String requestId;
    juce::String operation;
    juce::String modelTier;
    juce::String errorCode;
    int httpStatus = 0;              // written when above 0
    int candidateCount = -1;         // written when 0 or above
    std::int64_t durationMs = -1;    // written when 0 or above
    int outputBars = -1;             // written when 0 or above
};

// The process-wide JSON-lines event log ("events.jsonl", rotated to dated
// names once it would reach `maxBytes`) and the ".running" marker that lets
// the next process notice an abnormal end. Text values keep only ASCII
// letters, digits, ".", "-" and "_" (every other byte becomes "_") and are cut
// to 128 characters, so no free text reaches the file. Any thread may write;
// file failures are silent and only lose the line. Several processes may
// share the folder.
class TavoStructuredLog
{
public:
    explicit TavoStructuredLog (TavoStructuredLogOptions options);
    ~TavoStructuredLog();

    TavoStructuredLog (const TavoStructuredLog&) = delete;
    TavoStructuredLog& operator= (const TavoStructuredLog&) = delete;

    // Writes one line; an event name that filters to nothing writes nothing.
    void record (const juce::String& event, const TavoStructuredLogData& data = {});

    // requestId, operation, tier name and output bars of a generation.
    static TavoStructuredLogData generationData (const GenerationRequest& request, AiModelTier tier);

    void recordGenerationSucceeded (const GenerationRequest& request, AiModelTier tier,
                                    int candidateCount, std::int64_t durationMs);
    void recordGenerationFailed (const GenerationRequest& request, AiModelTier tier,
                                 const juce::String& errorCode, int httpStatus, std::int64_t durationMs);
    void recordGenerationCancelled (const GenerationRequest& request, AiModelTier tier, std::int64_t durationMs);

    // home / "Library" / "Application Support" / "Tavo Melody" / "logs", with
    // the home folder of userHomeFolder(); empty without one (no log then).
    static juce::File defaultDirectory();

    const juce::File& getDirectory() const noexcept { return directory; }
    bool isReady() const noexcept { return ready; }

private:
    void checkAndRewriteRunningMarkerLocked();
    bool rotateEventsFileLocked();
    bool appendLineLocked (const std::string& line);

    const juce::File directory;
    const juce::File eventsFile;
    const juce::File runningMarker;
    const std::int64_t maxBytes;
    const std::string appVersion; // filtered, never empty
    bool ready = false;
    bool previousRunAbnormal = false;
    std::mutex mutex;
};

// The process-wide log in the default folder, built by the first call (from
// any thread) and closed at normal process exit.
TavoStructuredLog& defaultTavoStructuredLog();
} // namespace tavo::melody
