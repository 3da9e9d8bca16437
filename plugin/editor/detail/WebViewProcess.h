#pragma once

#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tavo::melody
{
class PipedChild;
} // namespace tavo::melody

namespace tavo::melody::detail
{

// The web engine program shipped beside the plug-in.
inline constexpr const char* onboardingViewFileName = "TavoMelodyOnboardingView";

// The longest line the engine may write; a longer one ends the engine.
inline constexpr std::size_t maxWebViewLineBytes = 65536;

// The most lines the engine may write within one second; more end it (an
// engine of ours reports a few lines per page shown or link followed).
inline constexpr int maxWebViewLinesPerSecond = 256;

// One report of the engine program.
struct WebViewEvent
{
    enum class Kind
    {
        window,   // the X window to embed is `number`
        ask,      // navigation `number` to `url` waits for a decision
        loaded    // a load of `url` has ended
    };

    Kind kind = Kind::loaded;
    std::uint64_t number = 0;
    juce::String url;
};

// One line of the engine's output, without its line end; nothing for any
// line that is not exactly one of the reports.
std::optional<WebViewEvent> parseWebViewEvent (std::string_view line);

// True for a report no engine of ours sends: a window whose id is not an X
// window id (29 bits, not zero). The engine is then ended.
bool breaksWebViewProtocol (const WebViewEvent& event);

// The reports waiting for the message thread, coalesced: the first window,
// every navigation question in order, and only the last "loaded".
struct WebViewMailbox
{
    std::optional<WebViewEvent> window;
    std::vector<WebViewEvent> asks;
    std::optional<WebViewEvent> loaded;
    bool ended = false;   // the engine ended or broke the protocol: nothing follows

    void add (WebViewEvent event);
    bool isEmpty() const noexcept { return ! window && asks.empty() && ! loaded && ! ended; }
};

// Counts the engine's lines per second: false once a second holds more than
// maxWebViewLinesPerSecond.
class WebViewFloodGuard
{
public:
    bool take (std::chrono::steady_clock::time_point now);

private:
    std::chrono::steady_clock::time_point secondStart {};
    int linesThisSecond = 0;
};

// Splits the engine's output into lines: fed bytes as they come, it hands
// back each whole line; false once a line has grown past the limit.
class WebViewLineReader
{
public:
    bool feed (std::string_view bytes, const std::function<void (std::string_view)>& onLine);

private:
    std::string partial;
};

// The engine program, running while this object lives. A thread of its own
// reads the engine's reports into a mailbox and posts one message at a time
// to the message thread, where the handlers run: while that message waits,
// the reader reads nothing more (the engine then waits on its full pipe), so
// a flooding engine costs neither memory nor the message thread's time. An
// engine that breaks the protocol (an overlong line, a bad window id, more
// than maxWebViewLinesPerSecond lines in a second) is reported as ended. The
// reader's waits all end when this is destroyed, so destroying it (on the
// message thread) always returns promptly: the reader is stopped, the
// engine's input closed, and an engine that has not ended within a quarter
// of a second is killed with everything it started.
class WebViewProcess
{
public:
    struct Handlers
    {
        std::function<void (const WebViewEvent&)> onEvent;
        std::function<void()> onEnded;   // the engine ended, could not start, or broke the protocol
    };

    WebViewProcess (const juce::File& program, Handlers handlers);
    ~WebViewProcess();
    WebViewProcess (const WebViewProcess&) = delete;
    WebViewProcess& operator= (const WebViewProcess&) = delete;

    void load (const juce::String& url);
    void decide (std::uint64_t navigation, bool allow);

    // The engine's process id; -1 when it did not start. For the tests.
    int processId() const noexcept;

private:
    struct Receiver;

    void send (const std::string& line);
    static void readReports (int output, int wake, std::shared_ptr<Receiver> target);
    static bool readChunk (int output, WebViewLineReader& lines, WebViewFloodGuard& flood, Receiver& target);
    void reportEnd();

    std::unique_ptr<PipedChild> child;
    std::shared_ptr<Receiver> receiver;
    int wakeRead = -1;
    int wakeWrite = -1;
    std::thread reader;
    bool broken = false;
};
} // namespace tavo::melody::detail
