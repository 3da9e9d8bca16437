#include "melody/gateway/GatewayTransport.h"

#include "melody/common/Utf8.h"
#include "melody/gateway/detail/GatewayTransportDetail.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>

namespace tavo::melody
{
namespace
{
struct ReceiveBuffer
{
    std::string bytes;
    std::size_t limit = maxGatewayResponseBytes;
    bool overflow = false;
};

size_t appendCurlResponse (char* data, size_t size, size_t count, void* userData)
{
    auto* target = static_cast<ReceiveBuffer*> (userData);

    if (target == nullptr)
        return 0;

    if (size != 0 && count > std::numeric_limits<size_t>::max() / size)
        return 0;

    const auto byteCount = size * count;

    if (byteCount > target->limit - std::min (target->limit, target->bytes.size()))
    {
        target->overflow = true;
        return 0;
    }

    target->bytes.append (data, byteCount);
    return byteCount;
}

int abortCurlWhenCancelled (void* userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* holder = static_cast<const std::shared_ptr<std::atomic<bool>>*> (userData);

    if (holder == nullptr || *holder == nullptr)
        return 0;

    return (*holder)->load() ? 1 : 0;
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

juce::String transferDiagnostic (const detail::CurlTimeouts& timeouts, long long elapsedMs)
{
    return " (timeoutMs=" + juce::String (timeouts.totalMs) + ", connectTimeoutMs=" + juce::String (timeouts.connectMs)
           + ", elapsedMs=" + juce::String (elapsedMs) + ")";
}

juce::String curlErrorText (CURLcode code)
{
    const auto* text = curl_easy_strerror (code);
    return text != nullptr ? juce::String::fromUTF8 (text) : juce::String();
}

juce::String firstDigitRun (const juce::String& text)
{
    const auto start = text.indexOfAnyOf ("0123456789");

    if (start < 0)
        return {};

    auto end = start;
    while (end < text.length() && juce::CharacterFunctions::isDigit (text[end]))
        ++end;

    return text.substring (start, end);
}

bool mentionsTimeout (const juce::String& text)
{
    const auto lower = text.toLowerCase();
    return lower.contains ("timeout") || lower.contains ("timed out") || lower.contains ("time-out")
           || lower.contains ("time out");
}

juce::String timeoutDiagnostic (const juce::String& message)
{
    const auto text = message.trim();

    if (text.startsWithIgnoreCase ("Timeout was reached"))
        return text.substring (19).trim();

    if (text.startsWithIgnoreCase ("Operation timed out"))
    {
        const auto digits = firstDigitRun (text);
        return digits.isEmpty() ? juce::String() : utf8 ("超过 ") + digits + " ms";
    }

    return text;
}

juce::String timeoutMessage (const juce::String& safeMessage)
{
    auto result = utf8 ("Tavo AI Gateway 生成超时：当前 Lumo/AI 档位请求等待时间已耗尽。请重试，或先缩短小节、降低复杂度后再次生成。");
    const auto diagnostic = timeoutDiagnostic (safeMessage);

    if (diagnostic.isNotEmpty())
        result << utf8 (" 诊断：") << diagnostic;

    return result;
}

// The base URL trimmed, without any trailing "/".
juce::String normalisedBaseUrl (const juce::String& baseUrl)
{
    auto url = baseUrl.trim();

    while (url.endsWithChar ('/'))
        url = url.dropLastCharacters (1);

    return url;
}

bool isAsciiDigits (const juce::String& text)
{
    return text.isNotEmpty() && text.containsOnly ("0123456789");
}
} // namespace

namespace detail
{
void initialiseCurlOnce()
{
    static std::once_flag curlInitFlag;
    std::call_once (curlInitFlag, [] { curl_global_init (CURL_GLOBAL_ALL); });
}

CurlTimeouts curlTimeoutsFor (int timeoutMs, const CurlTransferLimits& limits)
{
    const auto atLeastMinimum = std::max (timeoutMs, limits.minTotalTimeoutMs);
    return { std::min (atLeastMinimum, limits.maxTotalTimeoutMs), std::min (atLeastMinimum, limits.maxConnectTimeoutMs) };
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

AiGatewayHttpResult performWithCurl (const AiGatewayHttpRequest& request, bool post, const CurlTransferLimits& limits)
{
    initialiseCurlOnce();

    CurlHandle curl;

    if (curl.handle == nullptr)
        return { 0, "libcurl initialization failed", true };

    const auto url = request.url.toStdString();
    const auto body = request.body.toStdString();
    const auto timeouts = curlTimeoutsFor (request.timeoutMs, limits);
    const auto cancelFlag = request.cancelFlag;

    for (const auto& line : curlHeaderLines (request.headers))
        if (auto* appended = curl_slist_append (curl.headers, line.c_str()); appended != nullptr)
            curl.headers = appended;

    ReceiveBuffer received;
    received.limit = limits.maxResponseBytes;

    const auto start = std::chrono::steady_clock::now();

    curl_easy_setopt (curl.handle, CURLOPT_URL, url.c_str());

    if (post)
    {
        curl_easy_setopt (curl.handle, CURLOPT_POST, 1L);
        curl_easy_setopt (curl.handle, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt (curl.handle, CURLOPT_POSTFIELDSIZE, static_cast<long> (body.size()));
    }
    else
    {
        curl_easy_setopt (curl.handle, CURLOPT_HTTPGET, 1L);
    }

    curl_easy_setopt (curl.handle, CURLOPT_HTTPHEADER, curl.headers);
    curl_easy_setopt (curl.handle, CURLOPT_WRITEFUNCTION, appendCurlResponse);
    curl_easy_setopt (curl.handle, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt (curl.handle, CURLOPT_TIMEOUT_MS, static_cast<long> (timeouts.totalMs));
    curl_easy_setopt (curl.handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long> (timeouts.connectMs));
    curl_easy_setopt (curl.handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (curl.handle, CURLOPT_USERAGENT, gatewayUserAgent);
    curl_easy_setopt (curl.handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt (curl.handle, CURLOPT_XFERINFOFUNCTION, abortCurlWhenCancelled);
    curl_easy_setopt (curl.handle, CURLOPT_XFERINFODATA, &cancelFlag);
    // The base URL comes from a file and the environment: never let it name
    // a local file or another protocol.
    curl_easy_setopt (curl.handle, CURLOPT_PROTOCOLS_STR, "http,https");

    const auto code = curl_easy_perform (curl.handle);

    long responseCode = 0;
    curl_easy_getinfo (curl.handle, CURLINFO_RESPONSE_CODE, &responseCode);
    const auto status = static_cast<std::int32_t> (responseCode);

    if (code == CURLE_OK)
        return { status, juce::String::fromUTF8 (received.bytes.data(), static_cast<int> (received.bytes.size())), false };

    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start);
    const auto base = received.overflow ? juce::String (gatewayResponseOverflowText) : curlErrorText (code);
    return { status, base + transferDiagnostic (timeouts, static_cast<long long> (elapsed.count())), true };
}

juce::String withoutTransferDiagnostic (const juce::String& text)
{
    const auto trimmed = text.trimEnd();
    const auto start = trimmed.lastIndexOf (" (timeoutMs=");

    if (start < 0 || ! trimmed.endsWithChar (')'))
        return text;

    juce::StringArray parts;
    parts.addTokens (trimmed.substring (start + 2, trimmed.length() - 1), ", ", {});
    parts.removeEmptyStrings();

    const char* const names[] = { "timeoutMs=", "connectTimeoutMs=", "elapsedMs=" };

    if (parts.size() != 3)
        return text;

    for (int i = 0; i < 3; ++i)
        if (! parts[i].startsWith (names[i]) || ! isAsciiDigits (parts[i].fromFirstOccurrenceOf ("=", false, false)))
            return text;

    return trimmed.substring (0, start);
}
} // namespace detail

AiGatewayHttpResult performWithCurl (const AiGatewayHttpRequest& request, bool post)
{
    return detail::performWithCurl (request, post, {});
}

bool isGatewayResponseOverflow (const AiGatewayHttpResult& result)
{
    return result.failed && result.text.trim().startsWith (gatewayResponseOverflowText);
}

juce::String formatNetworkErrorMessage (const juce::String& message, const juce::String& credential)
{
    const auto trimmedCredential = credential.trim();
    auto safeMessage = message.trim();

    if (trimmedCredential.isNotEmpty())
        safeMessage = safeMessage.replace (trimmedCredential, "[redacted]");

    if (safeMessage.startsWith (gatewayResponseOverflowText))
        return utf8 ("Tavo AI Gateway 响应超过 8 MiB 安全上限");

    // The transport's own diagnostic always says "timeoutMs": judge only the
    // text in front of it.
    if (mentionsTimeout (detail::withoutTransferDiagnostic (safeMessage)))
        return timeoutMessage (safeMessage);

    auto result = utf8 ("Tavo AI Gateway 网络错误");

    if (safeMessage.isNotEmpty())
        result << ": " << safeMessage;

    return result;
}

juce::String buildChatCompletionsUrl (const juce::String& baseUrl)
{
    const auto url = normalisedBaseUrl (baseUrl);

    if (url.endsWithIgnoreCase ("/v1/chat/completions"))
        return url;
    if (url.endsWithIgnoreCase ("/v1/models"))
        return url.dropLastCharacters (7) + "/chat/completions";
    if (url.endsWithIgnoreCase ("/v1"))
        return url + "/chat/completions";

    return url + "/v1/chat/completions";
}

juce::String buildModelsUrl (const juce::String& baseUrl)
{
    const auto url = normalisedBaseUrl (baseUrl);

    if (url.endsWithIgnoreCase ("/v1/chat/completions"))
        return url.dropLastCharacters (17) + "/models";
    if (url.endsWithIgnoreCase ("/v1/models"))
        return url;
    if (url.endsWithIgnoreCase ("/v1"))
        return url + "/models";

    return url + "/v1/models";
}
} // namespace tavo::melody
