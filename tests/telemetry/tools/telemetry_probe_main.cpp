// A small program the telemetry tests start as a child process, for what only
// a fresh process shows. HOME comes from the test.
//
//   tavo_telemetry_probe consent-once <replacement file>
//     Prints the consent, then copies the replacement file's bytes over the
//     consent file and prints the consent again: "first=<0|1> second=<0|1>".
//
//   tavo_telemetry_probe quit-while-posting <endpoint url> <go file>
//     Gives consent, queues one post to the endpoint, waits (up to 10 s) for
//     the go file and returns from main with the post still running. Exit
//     code 0 means the process ended normally.
#include "melody/telemetry/TelemetryConsent.h"
#include "melody/telemetry/TelemetryDelivery.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace
{
using namespace tavo::melody;

int consentOnce (const juce::File& replacement)
{
    const auto first = isTavoTelemetryConsentEnabled();

    if (! replacement.copyFileTo (getTavoTelemetryPrivacyFile()))
        return 4;

    const auto second = isTavoTelemetryConsentEnabled();
    std::printf ("first=%d second=%d\n", first ? 1 : 0, second ? 1 : 0);
    return 0;
}

int quitWhilePosting (const juce::String& url, const juce::File& go)
{
    if (! setTavoTelemetryConsentEnabled (true))
        return 4;

    TavoTelemetryConfig config;
    config.endpoint = url;
    config.accessToken = "token-quit";
    config.sessionId = createTavoTelemetrySessionId();
    config.timeoutMs = 30000;
    config.enabled = true;

    auto* data = new juce::DynamicObject();
    data->setProperty ("phase", "quit");

    if (! postTavoTelemetryEventsAsync (config, { { "session_end", juce::var (data) } }))
        return 5;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

    while (! go.exists())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return 3;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";

    if (mode == "consent-once" && argc == 3)
        return consentOnce (juce::File (juce::String::fromUTF8 (argv[2])));

    if (mode == "quit-while-posting" && argc == 4)
        return quitWhilePosting (juce::String::fromUTF8 (argv[2]), juce::File (juce::String::fromUTF8 (argv[3])));

    return 2;
}
