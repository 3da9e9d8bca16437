#include "melody/telemetry/TavoStructuredLog.h"

#include "melody/common/PosixFiles.h"
#include "melody/common/UserFolders.h"
#include "melody/telemetry/detail/StructuredLogFiles.h"

#include <string_view>

namespace tavo::melody
{
namespace
{
constexpr std::int64_t smallestMaxBytes = 256;
constexpr std::size_t longestField = 128;
constexpr int mostRotatedNamesPerSecond = 10000;

bool isSafeByte (unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
        || c == '.' || c == '-' || c == '_';
}

// Every byte of the UTF-8 form outside the safe set becomes "_" (so one
// Chinese character becomes "___"); the result is cut to 128 characters.
std::string safeField (const juce::String& text)
{
    std::string result;

    for (auto* p = text.toRawUTF8(); *p != 0 && result.size() < longestField; ++p)
        result += isSafeByte ((unsigned char) *p) ? *p : '_';

    return result;
}

// One JSON object in single-line spacing: {"a": 1, "b": "x"}. Values are
// filtered fields, timestamps and integers, none of which needs escaping.
class JsonLine
{
public:
    JsonLine& number (std::string_view key, std::int64_t value)
    {
        addKey (key);
        text += std::to_string (value);
        return *this;
    }

    JsonLine& string (std::string_view key, std::string_view value)
    {
        addKey (key);
        text += '"';
        text += value;
        text += '"';
        return *this;
    }

    std::string finish() { return text + "}"; }

private:
    void addKey (std::string_view key)
    {
        text += text.size() == 1 ? "\"" : ", \"";
        text += key;
        text += "\": ";
    }

    std::string text { "{" };
};

JsonLine lineHeader (const std::string& appVersion, const std::string& event)
{
    JsonLine line;
    line.number ("schemaVersion", 1)
        .string ("timestamp", detail::formatLogTimestamp (detail::localTimeNow()))
        .string ("appVersion", appVersion)
        .string ("event", event);
    return line;
}

void addDataKeys (JsonLine& line, const TavoStructuredLogData& data)
{
    const auto addText = [&line] (std::string_view key, const juce::String& value)
    {
        if (value.isNotEmpty())
            line.string (key, safeField (value));
    };

    addText ("requestId", data.requestId);
    addText ("operation", data.operation);
    addText ("modelTier", data.modelTier);
    addText ("errorCode", data.errorCode);

    if (data.httpStatus > 0)
        line.number ("httpStatus", data.httpStatus);
    if (data.candidateCount >= 0)
        line.number ("candidateCount", data.candidateCount);
    if (data.durationMs >= 0)
        line.number ("durationMs", data.durationMs);
    if (data.outputBars >= 0)
        line.number ("outputBars", data.outputBars);
}

juce::File chooseDirectory (const juce::File& requested)
{
    return requested.getFullPathName().isNotEmpty() ? requested : TavoStructuredLog::defaultDirectory();
}

std::string chooseAppVersion (const juce::String& requested)
{
    auto filtered = safeField (requested);
    return filtered.empty() ? std::string (melodyVersion) : filtered;
}
} // namespace

TavoStructuredLog::TavoStructuredLog (TavoStructuredLogOptions options)
    : directory (chooseDirectory (options.directory)),
      eventsFile (directory.getChildFile ("events.jsonl")),
      runningMarker (directory.getChildFile (".running")),
      maxBytes (options.maxBytes > smallestMaxBytes ? options.maxBytes : smallestMaxBytes),
      appVersion (chooseAppVersion (options.appVersion))
{
    std::lock_guard lock (mutex);

    // Owner-only, like the files in it; made by another process meanwhile is fine.
    ready = createOwnerOnlyFolder (directory);

    if (ready)
        checkAndRewriteRunningMarkerLocked();
}

TavoStructuredLog::~TavoStructuredLog()
{
    std::lock_guard lock (mutex);

    if (ready)
        detail::removeFile (runningMarker);
}

juce::File TavoStructuredLog::defaultDirectory()
{
    // Without a usable home folder there is no log rather than one below the
    // file system's root.
    const auto support = userApplicationSupportFolder();
    return support == juce::File() ? juce::File() : support.getChildFile ("logs");
}

// A marker file left behind means the last process using this folder did not
// reach its normal exit. A folder of that name is not such a sign, and is
// never replaced.
void TavoStructuredLog::checkAndRewriteRunningMarkerLocked()
{
    previousRunAbnormal = runningMarker.existsAsFile();

    if (previousRunAbnormal)
        appendLineLocked (lineHeader (appVersion, "previous_run_may_have_exited_abnormally").finish());

    JsonLine marker;
    marker.number ("schemaVersion", 1)
        .string ("startedAt", detail::formatLogTimestamp (detail::localTimeNow()))
        .string ("appVersion", appVersion);
    replaceFileContent (runningMarker, marker.finish());
}

void TavoStructuredLog::record (const juce::String& event, const TavoStructuredLogData& data)
{
    const auto eventName = safeField (event);

    if (eventName.empty())
        return;

    auto line = lineHeader (appVersion, eventName);
    addDataKeys (line, data);
    const auto text = line.finish();

    std::lock_guard lock (mutex);
    appendLineLocked (text);
}

bool TavoStructuredLog::appendLineLocked (const std::string& line)
{
    if (! ready || line.empty())
        return false;

    const auto size = detail::existingFileSize (eventsFile);

    if (size >= 0 && size + (std::int64_t) line.size() >= maxBytes && ! rotateEventsFileLocked())
        return false;

    return detail::appendToFile (eventsFile, line + "\n");
}

// Moves the events file to the first free dated name. Another process may
// rotate the same folder at the same moment: a name it takes in between is
// skipped rather than overwritten, and an events file it has already moved
// away counts as rotated.
bool TavoStructuredLog::rotateEventsFileLocked()
{
    const auto now = detail::localTimeNow();

    for (int number = 1; number <= mostRotatedNamesPerSecond; ++number)
    {
        const auto target = directory.getChildFile (juce::String (detail::rotatedEventsFileName (now.fields, number)));

        if (target.exists())
            continue;

        switch (detail::moveWithoutReplacing (eventsFile, target))
        {
            case detail::MoveResult::moved:
            case detail::MoveResult::sourceMissing:
                return true;
            case detail::MoveResult::targetExists:
                continue;
            case detail::MoveResult::failed:
                return false;
        }
    }
    return false;
}

TavoStructuredLogData TavoStructuredLog::generationData (const GenerationRequest& request, AiModelTier tier)
{
    TavoStructuredLogData data;
    data.requestId = request.requestId;
    data.operation = request.operation;
    data.modelTier = getAiModelTierSpec (tier).name;
    data.outputBars = request.outputSpec.bars;
    return data;
}

void TavoStructuredLog::recordGenerationSucceeded (const GenerationRequest& request, AiModelTier tier,
                                                   int candidateCount, std::int64_t durationMs)
{
    auto data = generationData (request, tier);
    data.candidateCount = candidateCount;
    data.durationMs = durationMs;
    record ("generation_succeeded", data);
}

void TavoStructuredLog::recordGenerationFailed (const GenerationRequest& request, AiModelTier tier,
                                                const juce::String& errorCode, int httpStatus, std::int64_t durationMs)
{
    auto data = generationData (request, tier);
    data.errorCode = errorCode;
    data.httpStatus = httpStatus;
    data.durationMs = durationMs;
    record ("generation_failed", data);
}

void TavoStructuredLog::recordGenerationCancelled (const GenerationRequest& request, AiModelTier tier,
                                                   std::int64_t durationMs)
{
    auto data = generationData (request, tier);
    data.errorCode = "cancelled";
    data.durationMs = durationMs;
    record ("generation_cancelled", data);
}

TavoStructuredLog& defaultTavoStructuredLog()
{
    static TavoStructuredLog log (TavoStructuredLogOptions { juce::File(), 1048576, melodyVersion });
    return log;
}
} // namespace tavo::melody
