#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <stop_token>

namespace tavo::melody
{
// One HTTP exchange with the maker's account service.
struct MelodyAccountHttpRequest
{
    juce::String url;     // the service origin followed by an endpoint path
    juce::String headers; // header lines separated by LF (CR LF is accepted too)
    juce::String body;    // JSON text; ignored for a GET
    std::int32_t timeoutMs = 0; // total time-out, kept within 1 s ... 30 s
    bool post = false;          // true: POST `body`; false: GET
    std::stop_token stop;       // a stop request aborts a running transfer
};

// What happened on the wire. A non-2xx answer is a completed transfer
// (`failed` false); the callers judge the status.
struct MelodyAccountHttpResult
{
    std::int32_t status = 0; // 0 when no response was received
    juce::String text;       // the body when completed, the error text when failed
    bool failed = false;     // the transfer itself failed
};

// A transport performs one blocking exchange; an empty function means the
// built-in libcurl transport.
using MelodyAccountTransport = std::function<MelodyAccountHttpResult (const MelodyAccountHttpRequest&)>;

// The account service's origin: the compiled-in setting (the CMake cache
// variable TAVO_MELODY_ACCOUNT_ORIGIN), trimmed, without any trailing "/".
// Nothing read at run time (environment, files) can change it: the access
// and refresh tokens go there.
juce::String melodyAccountServiceOrigin();
} // namespace tavo::melody
