/*
 * Runs one chat-completions generation against the gateway and maps every outcome to an
 * AiGatewayGenerateResult. The detail entry point refuses a bad configuration or request and
 * builds the HTTP request once into a Generation. It then either posts directly or, when the
 * replay cache applies, holds the fingerprint's lock while it replays a stored answer or posts and
 * stores the new one. postAndMap sends at most twice within one budget and hands the last answer
 * to mapAnswer; the cancel flag is checked between these steps.
 */
#include "melody/gateway/GenerationCall.h"

#include "melody/common/Sha256.h"
#include "melody/common/Utf8.h"
#include "melody/gateway/AnswerHandling.h"
#include "melody/gateway/ChatRequest.h"
#include "melody/gateway/ReplayCache.h"
#include "melody/gateway/detail/Cancellation.h"
#include "melody/gateway/detail/GenerationCallDetail.h"
#include "melody/request/RequestIdentity.h"
#include "melody/request/RequestValidation.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <thread>

namespace tavo::melody
{
namespace
{
using Clock = std::chrono::steady_clock;

// Everything one call works with once the early checks have passed.
struct Generation
{
    // The references bind to the caller's arguments and stay valid only while
    // detail::generateCandidatesViaGateway runs. The credential and httpRequest are built once,
    // and each send works on a copy of httpRequest.
    const AiGatewayConfig& config;
    AiModelTier tier;
    const GenerationRequest& request;
    const AiGatewayTransport& transport;
    const std::shared_ptr<std::atomic<bool>>& cancelFlag;
    const detail::GenerationCallSettings& settings;
    juce::String credential;
    AiGatewayHttpRequest httpRequest;
    std::optional<juce::String> cacheFingerprint; // set when the replay cache is used
};

AiGatewayGenerateResult failure (const juce::String& message, const juce::String& rawResponse = {})
{
    AiGatewayGenerateResult result;
    result.message = message;
    result.rawResponse = rawResponse;
    return result;
}

AiGatewayGenerateResult cancelled (const juce::String& rawResponse = {})
{
    return failure (generationCancelledMessage(), rawResponse);
}

int millisecondsSince (Clock::time_point start)
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - start).count();
    return static_cast<int> (std::clamp<long long> (elapsed, 0, std::numeric_limits<int>::max()));
}

std::size_t utf8Size (const juce::String& text)
{
    return static_cast<std::size_t> (text.getNumBytesAsUTF8());
}

bool isRetriedStatus (int status)
{
    // Only a completed transfer with one of these statuses gets a second attempt. 524 is not among
    // them and gets its own message in mapAnswer.
    return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

juce::String upstreamTimeoutMessage (AiModelTier tier)
{
    auto message = utf8 ("Tavo AI Gateway 上游模型超时") + " (HTTP 524, tier=" + getAiModelTierSpec (tier).name;

    if (tier == AiModelTier::Lumo)
        return message + utf8 (")。当前 Lumo 路由也超过上游等待窗口，请稍后重试，或缩短小节、降低复杂度后再次生成。");

    return message + utf8 (")。请先使用 Lumo 档位，或稍后重试 Vantor/Zentra。");
}

AiGatewayHttpResult send (const Generation& generation, int timeoutMs)
{
    // The copy lets each attempt carry its own time-out without touching the shared request. An
    // empty transport falls back to the built-in POST.
    auto httpRequest = generation.httpRequest;
    httpRequest.timeoutMs = timeoutMs;

    if (generation.transport)
        return generation.transport (httpRequest);

    return performWithCurl (httpRequest, true);
}

// The first failing early check, in the order the status line reports them.
std::optional<AiGatewayGenerateResult> refusedBeforeSending (const AiGatewayConfig& config, const GenerationRequest& request)
{
    if (config.baseUrl.trim().isEmpty())
        return failure (utf8 ("Tavo AI Gateway 地址未配置"));

    juce::String validationMessage;
    if (! validateGenerationRequest (request, &validationMessage))
        return failure (validationMessage);

    if (gatewayCredential (config).isEmpty())
        return failure (utf8 ("Tavo AI Gateway API 密钥未配置"));

    return std::nullopt;
}

AiGatewayGenerateResult mapAnswer (const Generation& generation, const AiGatewayHttpResult& answer, Clock::time_point sendStart)
{
    // A cancel seen after the answer arrived wins over any answer, even a success, so nothing is
    // cached in that case.
    if (detail::isCancelled (generation.cancelFlag.get()))
        return cancelled (answer.text);

    // Both limits are checked: a completed body from any transport above maxGatewayResponseBytes,
    // and a failure reporting the built-in overflow.
    if (utf8Size (answer.text) > maxGatewayResponseBytes || isGatewayResponseOverflow (answer))
        return failure (utf8 ("Tavo AI Gateway 响应超过 8 MiB 安全上限"));

    if (answer.failed)
    {
        auto result = failure (formatNetworkErrorMessage (answer.text, generation.credential), answer.text);
        result.httpStatus = answer.status;
        return result;
    }

    if (answer.status >= 200 && answer.status <= 299)
    {
        auto result = resultFromSuccessfulGatewayResponse (answer.text, generation.tier, generation.request,
                                                           millisecondsSince (sendStart), false, generation.cancelFlag);
        // An answer is stored only when it parsed into a successful result and this call used the
        // replay cache.
        if (result.ok && generation.cacheFingerprint)
            saveReplayCacheEntry (*generation.cacheFingerprint, answer.text);
        return result;
    }

    if (answer.status == 524)
    {
        auto result = failure (upstreamTimeoutMessage (generation.tier), answer.text);
        result.httpStatus = 524;
        return result;
    }

    // Any other status, such as a 404 or a 503 still returned after the retry, gives the generic
    // line with "(HTTP 404)" or "(HTTP 503)". A 401 or 403 also sets authenticationFailed.
    auto result = failure (utf8 ("Tavo AI Gateway 请求失败") + " (HTTP " + juce::String (answer.status) + ")", answer.text);
    result.httpStatus = answer.status;
    result.authenticationFailed = answer.status == 401 || answer.status == 403;
    return result;
}

// Sends the request, retries once when the gateway was only busy, and maps
// the last answer.
AiGatewayGenerateResult postAndMap (const Generation& generation)
{
    const auto sendStart = Clock::now();

    if (detail::isCancelled (generation.cancelFlag.get()))
        return cancelled();

    auto answer = send (generation, generation.settings.budgetMs);

    if (detail::isCancelled (generation.cancelFlag.get()))
        return cancelled (answer.text);

    // A failed transfer is never retried, even when it recorded a retried status.
    if (answer.failed || ! isRetriedStatus (answer.status))
        return mapAnswer (generation, answer, sendStart);

    // The flag is checked again before the pause because the sleep itself does not watch it.
    if (detail::isCancelled (generation.cancelFlag.get()))
        return cancelled();

    std::this_thread::sleep_for (std::chrono::milliseconds (generation.settings.retryPauseMs));

    // The budget covers both attempts and the pause. With budgetMs 10000, a first attempt of 3000
    // ms and a 250 ms pause, the retry gets 6750 ms. If that is below minimumRetryBudgetMs, the
    // retry is skipped and the first answer is mapped instead.
    const auto remainingMs = std::max (0, generation.settings.budgetMs - millisecondsSince (sendStart));
    if (remainingMs < generation.settings.minimumRetryBudgetMs)
        return mapAnswer (generation, answer, sendStart);

    answer = send (generation, remainingMs);

    if (detail::isCancelled (generation.cancelFlag.get()))
        return cancelled (answer.text);

    return mapAnswer (generation, answer, sendStart);
}
} // namespace

namespace detail
{
// When both an account token and an email are set, the digest depends only on the lower-cased
// email, so it stays the same when the token changes. Otherwise the digest hashes the credential.
// The two prefixes keep the two kinds apart.
juce::String replayCredentialDigest (const AiGatewayConfig& config)
{
    const auto email = config.accountEmail.trim();

    if (config.accountToken.trim().isNotEmpty() && email.isNotEmpty())
        return sha256Hex ("tavo-account:" + email.toLowerCase());

    return sha256Hex ("credential-token:" + gatewayCredential (config));
}

// The identity joins the endpoint, the credential digest and a body built from the canonical form
// of the request, not from the sent body. Requests with the same canonical form therefore share
// one entry.
juce::String replayIdentityText (const juce::String& endpointUrl, const AiGatewayConfig& config, const GenerationRequest& request,
                                 AiModelTier tier)
{
    return endpointUrl + "\ncredential=" + replayCredentialDigest (config) + "\n"
           + buildOpenAiChatCompletionsBody (canonicalGenerationRequestForIdentity (request), tier);
}

AiGatewayGenerateResult generateCandidatesViaGateway (const AiGatewayConfig& config, AiModelTier tier, const GenerationRequest& request,
                                                      const AiGatewayTransport& transport,
                                                      const std::shared_ptr<std::atomic<bool>>& cancelFlag,
                                                      const GenerationCallSettings& settings)
{
    if (auto refusal = refusedBeforeSending (config, request))
        return *refusal;

    if (detail::isCancelled (cancelFlag.get()))
        return cancelled();

    Generation generation { config, tier, request, transport, cancelFlag, settings, gatewayCredential (config), {}, std::nullopt };
    generation.httpRequest.url = buildChatCompletionsUrl (config.baseUrl);
    generation.httpRequest.headers = buildOpenAiHeaders (generation.credential);
    generation.httpRequest.body = buildOpenAiChatCompletionsBody (request, tier);
    generation.httpRequest.cancelFlag = cancelFlag;

    if (utf8Size (generation.httpRequest.body) > maxGenerationBodyBytes)
        return failure (utf8 ("Tavo AI Gateway 请求超过 2 MiB 安全上限"));

    const auto identity = replayIdentityText (generation.httpRequest.url, config, request, tier);
    // Without the cache, postAndMap runs with no fingerprint, so nothing is stored either.
    if (replayCacheDisabledByEnvironment() || utf8Size (identity) > maxReplayIdentityBytes)
        return postAndMap (generation);

    const auto fingerprint = replayCacheFingerprint (identity);
    const auto lookupStart = Clock::now();
    // The lock lives until this function returns. A second identical request therefore waits here
    // while the first posts, and can then find the stored answer.
    const auto replayLock = std::make_unique<ScopedReplayRequestLock> (fingerprint);

    if (! replayLock->acquire (settings.replayLockWaitMs, cancelFlag))
    {
        if (detail::isCancelled (cancelFlag.get()))
            return cancelled();
        // A cache folder that is a link or another user's: no cache for this call.
        if (replayLock->cacheUnavailable())
            return postAndMap (generation);
        return failure (utf8 ("Tavo AI 确定性重放锁等待超时"));
    }

    if (const auto cached = loadReplayCacheEntry (fingerprint))
    {
        auto replayed = resultFromSuccessfulGatewayResponse (*cached, tier, request, millisecondsSince (lookupStart), true,
                                                             cancelFlag);
        if (replayed.ok)
            return replayed;

        // A stopped replay says nothing about the entry: it stays.
        if (detail::isCancelled (cancelFlag.get()))
            return cancelled();

        // An entry that no longer yields a usable result is deleted. The call then falls through
        // to a fresh post, and a successful answer is stored under the same fingerprint.
        deleteReplayCacheEntry (fingerprint);
    }

    generation.cacheFingerprint = fingerprint;
    return postAndMap (generation);
}
} // namespace detail

AiGatewayGenerateResult generateCandidatesViaGateway (const AiGatewayConfig& config, AiModelTier tier, const GenerationRequest& request,
                                                      const AiGatewayTransport& transport,
                                                      const std::shared_ptr<std::atomic<bool>>& cancelFlag)
{
    return detail::generateCandidatesViaGateway (config, tier, request, transport, cancelFlag, {});
}
} // namespace tavo::melody
