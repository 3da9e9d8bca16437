#pragma once

#include "melody/common/Version.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tavo::melody
{
// The user agent of every HTTP request this system sends.
inline constexpr const char* melodyHttpUserAgent = "Tavo Melody/" TAVO_MELODY_VERSION;

// One blocking libcurl exchange, shared by the gateway and the account
// service clients. Each client turns its own request record into this and
// the outcome back into its own result record with its own texts.
struct CurlTransferRequest
{
    std::string url;
    std::vector<std::string> headerLines; // one header per entry, already trimmed
    std::string body;                     // sent when `post` is true
    bool post = false;                    // true: POST `body`; false: GET
    long totalTimeoutMs = 0;
    long connectTimeoutMs = 0;
    std::size_t maxResponseBytes = 0; // exactly this many bytes still pass
    // Asked from libcurl's progress callback; true aborts the transfer. An
    // empty function never aborts.
    std::function<bool()> abortRequested;
};

struct CurlTransferOutcome
{
    std::int32_t status = 0; // the response code libcurl saw; 0 when none came
    std::string body;        // the received bytes (complete only when !failed)
    bool failed = false;     // curl_easy_perform did not return CURLE_OK
    bool overflow = false;   // the answer went over maxResponseBytes
    bool handleFailed = false; // no easy handle could be made: nothing was sent
    juce::String errorText;  // libcurl's description of the failure (may be empty)
};

// The header block as libcurl gets it: CR LF and LF both end a line, each
// line is trimmed, empty lines are dropped.
std::vector<std::string> curlHeaderLines (const juce::String& headers);

// A transfer of our HTTP clients, which hold the URL, the header block and
// the body as JUCE text; time-outs, limit and abort are theirs to fill in.
CurlTransferRequest curlTransferRequest (const juce::String& url, const juce::String& headers, const juce::String& body,
                                         bool post);

// How our HTTP clients report an exchange: the status, the answer's text
// when it completed, else the failure's text ("libcurl initialization
// failed" when nothing was sent, `overflowText` for an answer past the
// limit, libcurl's description otherwise), and whether the transfer failed.
struct CurlTextResult
{
    std::int32_t status = 0;
    juce::String text;
    bool failed = false;
};

CurlTextResult curlTextResult (const CurlTransferOutcome& outcome, const juce::String& overflowText);

// The bounds one HTTP client puts on its transfers.
struct CurlTransferLimits
{
    int minTotalTimeoutMs = 0;
    int maxTotalTimeoutMs = 0;
    int maxConnectTimeoutMs = 0;
    std::size_t maxResponseBytes = 0; // exactly this many bytes still pass
};

struct CurlTimeouts
{
    int totalMs = 0;
    int connectMs = 0;
};

// Total: `timeoutMs` clamped to min ... max; connect: at least the minimum,
// at most maxConnectTimeoutMs.
CurlTimeouts curlTimeoutsFor (int timeoutMs, const CurlTransferLimits& limits);

// libcurl's global initialisation, once per process. performCurlTransfer runs
// it itself; a caller that must have it done at a known moment (the TLS
// library registers its exit-time cleanup there) runs it first.
void initialiseCurlOnce();

// Runs the exchange. libcurl is initialised once per process on first use.
// Only http and https URLs are followed, TLS peers and host names are
// verified (libcurl's defaults, never turned off), signals are not used.
// Never throws.
CurlTransferOutcome performCurlTransfer (const CurlTransferRequest& transfer);
} // namespace tavo::melody
