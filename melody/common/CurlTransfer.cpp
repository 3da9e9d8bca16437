/*
 * Runs one HTTP exchange through libcurl for the program's clients: curlTransferRequest builds the
 * request from JUCE text, curlTimeoutsFor clamps its time-outs, performCurlTransfer runs it and
 * curlTextResult turns the outcome back into text. Each transfer gets its own easy handle through
 * CurlHandle, so only the once-only global initialisation is shared. The body is gathered by
 * appendCurlBody into a capped ReceiveBuffer, and the abort function is polled from the progress
 * callback.
 */
#include "melody/common/CurlTransfer.h"

#include "melody/common/Utf8.h"

#include <curl/curl.h>

#include <algorithm>
#include <limits>
#include <mutex>

namespace tavo::melody
{
namespace
{
// Where the write callback gathers the body; overflow records that a chunk was refused because it
// would pass limit.
struct ReceiveBuffer
{
    std::string bytes;
    std::size_t limit = 0;
    bool overflow = false;
};

size_t appendCurlBody (char* data, size_t size, size_t count, void* userData)
{
    auto* target = static_cast<ReceiveBuffer*> (userData);

    if (data == nullptr || target == nullptr)
        return 0;

    // Refuses a size times count product that would wrap around size_t before it could be compared
    // with the limit.
    if (size != 0 && count > std::numeric_limits<size_t>::max() / size)
    {
        target->overflow = true;
        return 0;
    }

    const auto byteCount = size * count;

    // Room left is limit minus what is held, floored at zero: with limit 100 and 90 bytes held, a
    // 20-byte chunk exceeds the 10 left and is refused. Returning fewer bytes than offered makes
    // libcurl end the transfer with a write error.
    if (byteCount > target->limit - std::min (target->limit, target->bytes.size()))
    {
        target->overflow = true;
        return 0;
    }

    target->bytes.append (data, byteCount);
    return byteCount;
}

int abortCurlTransfer (void* userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* abortRequested = static_cast<const std::function<bool()>*> (userData);

    // An empty function never asks to abort; a nonzero return makes libcurl stop the transfer as
    // aborted by the callback.
    if (abortRequested == nullptr || ! *abortRequested)
        return 0;

    return (*abortRequested)() ? 1 : 0;
}

struct CurlHandle
{
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;

    CurlHandle() = default;
    CurlHandle (const CurlHandle&) = delete;
    CurlHandle& operator= (const CurlHandle&) = delete;

    ~CurlHandle()
    {
        if (headers != nullptr)
            curl_slist_free_all (headers);
        if (handle != nullptr)
            curl_easy_cleanup (handle);
    }
};

juce::String curlErrorText (CURLcode code)
{
    return textFromOutsideOrEmpty (curl_easy_strerror (code));
}
} // namespace

void initialiseCurlOnce()
{
    static std::once_flag curlInitFlag;
    std::call_once (curlInitFlag, [] { curl_global_init (CURL_GLOBAL_ALL); });
}

std::vector<std::string> curlHeaderLines (const juce::String& headers)
{
    juce::StringArray lines;
    lines.addTokens (headers.replace ("\r\n", "\n"), "\n", {});

    std::vector<std::string> result;

    for (const auto& line : lines)
        if (const auto trimmed = line.trim(); trimmed.isNotEmpty())
            result.push_back (trimmed.toStdString());

    return result;
}

CurlTransferRequest curlTransferRequest (const juce::String& url, const juce::String& headers, const juce::String& body,
                                         bool post)
{
    CurlTransferRequest transfer;
    transfer.url = url.toStdString();
    transfer.headerLines = curlHeaderLines (headers);
    transfer.body = body.toStdString();
    transfer.post = post;
    return transfer;
}

CurlTextResult curlTextResult (const CurlTransferOutcome& outcome, const juce::String& overflowText)
{
    if (outcome.handleFailed)
        return { 0, "libcurl initialization failed", true };
    if (! outcome.failed)
        return { outcome.status, juce::String::fromUTF8 (outcome.body.data(), static_cast<int> (outcome.body.size())), false };
    return { outcome.status, outcome.overflow ? overflowText : outcome.errorText, true };
}

CurlTimeouts curlTimeoutsFor (int timeoutMs, const CurlTransferLimits& limits)
{
    // With minimum 1000, maximum 30000 and connect maximum 10000, a timeout of 500 gives 1000 for
    // both, and 60000 gives 30000 total and 10000 connect.
    const auto atLeastMinimum = std::max (timeoutMs, limits.minTotalTimeoutMs);
    return { std::min (atLeastMinimum, limits.maxTotalTimeoutMs), std::min (atLeastMinimum, limits.maxConnectTimeoutMs) };
}

CurlTransferOutcome performCurlTransfer (const CurlTransferRequest& transfer)
{
    initialiseCurlOnce();

    CurlHandle curl;
    CurlTransferOutcome outcome;

    if (curl.handle == nullptr)
    {
        outcome.failed = true;
        outcome.handleFailed = true;
        return outcome;
    }

    for (const auto& line : transfer.headerLines)
        if (auto* appended = curl_slist_append (curl.headers, line.c_str()); appended != nullptr)
            curl.headers = appended;

    ReceiveBuffer received;
    received.limit = transfer.maxResponseBytes;

    curl_easy_setopt (curl.handle, CURLOPT_URL, transfer.url.c_str());

    if (transfer.post)
    {
        curl_easy_setopt (curl.handle, CURLOPT_POST, 1L);
        // libcurl keeps this pointer instead of copying the body, so the body must stay alive
        // until curl_easy_perform returns, which the caller's const reference ensures.
        curl_easy_setopt (curl.handle, CURLOPT_POSTFIELDS, transfer.body.data());
        curl_easy_setopt (curl.handle, CURLOPT_POSTFIELDSIZE, static_cast<long> (transfer.body.size()));
    }
    else
    {
        curl_easy_setopt (curl.handle, CURLOPT_HTTPGET, 1L);
    }

    curl_easy_setopt (curl.handle, CURLOPT_HTTPHEADER, curl.headers);
    curl_easy_setopt (curl.handle, CURLOPT_WRITEFUNCTION, appendCurlBody);
    curl_easy_setopt (curl.handle, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt (curl.handle, CURLOPT_TIMEOUT_MS, transfer.totalTimeoutMs);
    curl_easy_setopt (curl.handle, CURLOPT_CONNECTTIMEOUT_MS, transfer.connectTimeoutMs);
    curl_easy_setopt (curl.handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (curl.handle, CURLOPT_USERAGENT, melodyHttpUserAgent);
    // The transfer-info callback is only called with progress enabled, so without this
    // abortRequested would never be asked.
    curl_easy_setopt (curl.handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt (curl.handle, CURLOPT_XFERINFOFUNCTION, abortCurlTransfer);
    curl_easy_setopt (curl.handle, CURLOPT_XFERINFODATA, &transfer.abortRequested);
    // Never let a URL name a local file or another protocol.
    curl_easy_setopt (curl.handle, CURLOPT_PROTOCOLS_STR, "http,https");

    const auto code = curl_easy_perform (curl.handle);

    long responseCode = 0;
    curl_easy_getinfo (curl.handle, CURLINFO_RESPONSE_CODE, &responseCode);
    outcome.status = static_cast<std::int32_t> (responseCode);
    outcome.body = std::move (received.bytes);
    outcome.overflow = received.overflow;

    if (code != CURLE_OK)
    {
        outcome.failed = true;
        outcome.errorText = curlErrorText (code);
    }

    return outcome;
}
} // namespace tavo::melody
