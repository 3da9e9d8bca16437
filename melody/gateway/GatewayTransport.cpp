/*
 * Performs one HTTP exchange through libcurl within the gateway's transfer limits, and turns
 * failure texts and configured base URLs into what callers show and send. A failed transfer's text
 * gets a timing suffix from transferDiagnostic. formatNetworkErrorMessage redacts the credential,
 * uses withoutTransferDiagnostic to judge time-outs only on the text before that suffix, and picks
 * the overflow, time-out or generic network line. Both URL builders start from normalisedBaseUrl.
 */
#include "melody/gateway/GatewayTransport.h"

#include "melody/common/Utf8.h"
#include "melody/gateway/detail/GatewayTransportDetail.h"

#include <algorithm>
#include <chrono>

namespace tavo::melody
{
namespace
{
// Writes the suffix that withoutTransferDiagnostic strips; the three field names and their order
// must stay in step with the names it checks.
juce::String transferDiagnostic (const CurlTimeouts& timeouts, long long elapsedMs)
{
    return " (timeoutMs=" + juce::String (timeouts.totalMs) + ", connectTimeoutMs=" + juce::String (timeouts.connectMs)
           + ", elapsedMs=" + juce::String (elapsedMs) + ")";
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

    // "Timeout was reached" is 19 characters, so only what follows it is kept, such as the
    // transfer suffix. An empty remainder gives no diagnostic.
    if (text.startsWithIgnoreCase ("Timeout was reached"))
        return text.substring (19).trim();

    if (text.startsWithIgnoreCase ("Operation timed out"))
    {
        // Only the first number survives: "Operation timed out after 5001 milliseconds with 0
        // bytes received" becomes 5001 ms. A text without digits gives no diagnostic.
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
AiGatewayHttpResult performWithCurl (const AiGatewayHttpRequest& request, bool post, const CurlTransferLimits& limits)
{
    const auto timeouts = curlTimeoutsFor (request.timeoutMs, limits);
    // The abort callback captures this local copy by reference. It is declared before `transfer`,
    // so it is destroyed after it. A null flag never aborts.
    const auto cancelFlag = request.cancelFlag;

    auto transfer = curlTransferRequest (request.url, request.headers, request.body, post);
    transfer.totalTimeoutMs = timeouts.totalMs;
    transfer.connectTimeoutMs = timeouts.connectMs;
    transfer.maxResponseBytes = limits.maxResponseBytes;
    transfer.abortRequested = [&cancelFlag] { return cancelFlag != nullptr && cancelFlag->load(); };

    const auto start = std::chrono::steady_clock::now();
    const auto outcome = performCurlTransfer (transfer);

    auto result = curlTextResult (outcome, gatewayResponseOverflowText);
    // The timing suffix is added only when a transfer actually ran, so a handle failure keeps its
    // text alone. Elapsed time counts from just before the transfer, so it includes connecting.
    if (result.failed && ! outcome.handleFailed)
    {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start);
        result.text += transferDiagnostic (timeouts, static_cast<long long> (elapsed.count()));
    }
    return { result.status, result.text, result.failed };
}

juce::String withoutTransferDiagnostic (const juce::String& text)
{
    const auto trimmed = text.trimEnd();
    // Strips the suffix only when it matches transferDiagnostic's form exactly: it opens with the
    // last " (timeoutMs=", ends with the final ")", and holds three named fields of plain digits
    // in order. "Resolve failed (timeoutMs=5000, connectTimeoutMs=2000, elapsedMs=12)" gives
    // "Resolve failed"; any other text comes back unchanged and untrimmed.
    const auto start = trimmed.lastIndexOf (" (timeoutMs=");

    if (start < 0 || ! trimmed.endsWithChar (')'))
        return text;

    juce::StringArray parts;
    // start + 2 skips " (" and the end bound drops ")". Comma and space are each break characters,
    // so the empty tokens between them are removed next.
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
    return detail::performWithCurl (request, post, detail::gatewayTransferLimits);
}

bool isGatewayResponseOverflow (const AiGatewayHttpResult& result)
{
    // This is a prefix test because the overflow text is followed by the timing suffix.
    return result.failed && result.text.trim().startsWith (gatewayResponseOverflowText);
}

juce::String formatNetworkErrorMessage (const juce::String& message, const juce::String& credential)
{
    const auto trimmedCredential = credential.trim();
    auto safeMessage = message.trim();

    // Redaction comes first, so no line built below can repeat the credential.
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
