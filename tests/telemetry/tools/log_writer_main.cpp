// Writes numbered lines into a structured log folder, for the test of
// several processes sharing one log:
//   tavo_log_writer <log folder> <go file> <writer name> <line count> <max bytes>
// Waits (up to 10 s) for the go file so that all writers start together.
#include "melody/telemetry/TavoStructuredLog.h"

#include <chrono>
#include <thread>

int main (int argc, char** argv)
{
    if (argc != 6)
        return 2;

    const juce::File folder (juce::String::fromUTF8 (argv[1]));
    const juce::File go (juce::String::fromUTF8 (argv[2]));
    const juce::String writer (argv[3]);
    const int lines = juce::String (argv[4]).getIntValue();
    const auto maxBytes = juce::String (argv[5]).getLargeIntValue();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (! go.exists())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return 3;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    tavo::melody::TavoStructuredLog log ({ folder, maxBytes, "0.1.0" });
    if (! log.isReady())
        return 4;

    tavo::melody::TavoStructuredLogData data;
    for (int i = 0; i < lines; ++i)
    {
        data.requestId = writer + "-" + juce::String (i);
        log.record ("writer_line", data);
    }
    return 0;
}
