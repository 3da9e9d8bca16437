/*
 * Sends usage-statistics events as one JSON POST through libcurl, either at once or as a task on
 * one process-wide background worker. A config holds the endpoint (the account service's origin
 * plus the telemetry path, or an environment override accepted only for https or loopback http),
 * the trimmed account token and a session id. postTavoTelemetryEvents checks the config and the
 * count of typed events, posts, and calls the delivery good only when the answer is 2xx and its
 * "received" count equals the events sent. The async variants check consent before queuing and
 * again on the worker, and count refused tasks and failed deliveries in two atomics.
 */
#include "melody/telemetry/TelemetryDelivery.h"

#include "melody/account/AccountServiceHttp.h"
#include "melody/common/ControlCharacters.h"
#include "melody/common/CurlTransfer.h"
#include "melody/common/EnvironmentSwitch.h"
#include "melody/common/JsonInputGuard.h"
#include "melody/common/JsonText.h"
#include "melody/gateway/GatewayConfigLoading.h"
#include "melody/telemetry/TelemetryConsent.h"
#include "melody/telemetry/detail/TelemetryDeliveryDetail.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <utility>

namespace tavo::melody
{
namespace
{
constexpr const char* sessionIdPrefix = "tavo-melody-session-";
constexpr const char* telemetryPath = "/api/v1/telemetry";
constexpr const char* telemetryUrlVariable = "TAVO_MELODY_TELEMETRY_URL";
// Put into every config built from a gateway config; postWithCurl passes it through
// curlTimeoutsFor with the telemetry limits.
constexpr std::int32_t builtTimeoutMs = 5000;

// Dropped counts tasks the worker refused through postToWorkerCounted; failed counts async
// deliveries that were attempted but did not succeed.
std::atomic<std::int32_t> telemetryAsyncDropped { 0 };
std::atomic<std::int32_t> telemetryAsyncFailed { 0 };

// std::random_device may throw where no entropy source exists, which is why the fallback seeds
// from the clock and the thread id.
std::mt19937_64 randomlySeededGenerator()
{
    try
    {
        std::random_device device;
        std::seed_seq seeds { device(), device(), device(), device(), device(), device(), device(), device() };
        return std::mt19937_64 (seeds);
    }
    catch (...)
    {
        // No entropy source: the clock and the thread still tell threads and
        // processes apart.
        const auto now = static_cast<std::uint64_t> (std::chrono::high_resolution_clock::now().time_since_epoch().count());
        const auto thread = static_cast<std::uint64_t> (std::hash<std::thread::id>() (std::this_thread::get_id()));
        // std::seed_seq keeps 32 bits per entry, so each 64-bit value is given as its low and high
        // halves.
        std::seed_seq seeds { static_cast<std::uint32_t> (now), static_cast<std::uint32_t> (now >> 32),
                              static_cast<std::uint32_t> (thread), static_cast<std::uint32_t> (thread >> 32) };
        return std::mt19937_64 (seeds);
    }
}

// Empty, or ":" followed by one or more digits only: ":8080" passes, ":" and ":80a" fail. The
// length check is needed because containsOnly is true for an empty string.
bool isPortText (const juce::String& text)
{
    return text.isEmpty() || (text.startsWithChar (':') && text.length() > 1 && text.substring (1).containsOnly ("0123456789"));
}

bool isLoopbackAuthority (const juce::String& authority)
{
    // A bracketed host passes only as exactly "[::1]", optionally with a port: "[::1]:9000"
    // passes, "[::2]" fails.
    if (authority.startsWithChar ('['))
    {
        const auto close = authority.indexOfChar (']');
        return close > 0 && authority.substring (0, close + 1) == "[::1]" && isPortText (authority.substring (close + 1));
    }

    // The host is what precedes the first colon, compared in lower case: "LocalHost:3000" passes,
    // "localhost.example" fails.
    const auto colon = authority.indexOfChar (':');
    const auto host = (colon < 0 ? authority : authority.substring (0, colon)).toLowerCase();
    const auto rest = colon < 0 ? juce::String() : authority.substring (colon);
    return (host == "127.0.0.1" || host == "localhost") && isPortText (rest);
}

// A "data" value that is not a JSON object is replaced by an empty object, so each sent event
// carries an object there.
juce::var eventObject (const TavoTelemetryEvent& event)
{
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty ("type", event.type.trim());

    if (isJsonObject (event.data))
        object->setProperty ("data", event.data);
    else
        object->setProperty ("data", juce::var (new juce::DynamicObject()));

    return juce::var (object.release());
}

// Events with a blank trimmed type are skipped by the same rule countTypedEvents uses, so the
// count compared with "received" matches the events in the body.
juce::String bodyFor (const TavoTelemetryConfig& config, const std::vector<TavoTelemetryEvent>& events)
{
    juce::Array<juce::var> list;

    for (const auto& event : events)
        if (event.type.trim().isNotEmpty())
            list.add (eventObject (event));

    auto root = std::make_unique<juce::DynamicObject>();
    root->setProperty ("sessionId", config.sessionId);
    root->setProperty ("events", list);
    return toJsonText (juce::var (root.release()), { JsonSpacing::multiLine, 15 });
}

CurlTextResult postWithCurl (const TavoTelemetryHttpRequest& request)
{
    const auto limits = detail::telemetryTransferLimits();
    const auto timeouts = curlTimeoutsFor (request.timeoutMs, limits);

    auto transfer = curlTransferRequest (request.url, request.headers, request.body, true);
    transfer.totalTimeoutMs = timeouts.totalMs;
    transfer.connectTimeoutMs = timeouts.connectMs;
    transfer.maxResponseBytes = limits.maxResponseBytes;
    // The lambda refers to the request's token, so the request must outlive performCurlTransfer;
    // it does, as the call is synchronous. This exposes the worker's stop request to the transfer.
    transfer.abortRequested = [&stop = request.stop] { return stop.stop_requested(); };

    return curlTextResult (performCurlTransfer (transfer), detail::telemetryResponseOverflowText);
}

// The worker is made on first use. What a running post touches with static
// storage or an exit-time cleanup is set up before it: JUCE's identifier
// pool, and libcurl's global state, whose TLS library registers its own
// cleanup with atexit. The stop below is registered after all of them, and
// exit-time handlers run in reverse order, so the worker is stopped and
// joined before any of them is torn down, whether at process exit or when the
// plug-in's library is unloaded.
OwnedAsyncWorker& telemetryWorker();

// Runs from atexit and from shutdownTavoTelemetryWorker; the second cancelAndWait returns at once,
// so both may run.
void stopTelemetryWorker()
{
    telemetryWorker().cancelAndWait();
}

OwnedAsyncWorker& telemetryWorker()
{
    // Initialised once, thread-safe as a function-local static. The order inside matters: pool and
    // curl first, then the worker, then atexit.
    static OwnedAsyncWorker& worker = []() -> OwnedAsyncWorker&
    {
        juce::StringPool::getGlobalPool();
        initialiseCurlOnce();

        // Its destructor also cancels and waits, but atexit is registered after its construction,
        // so stopTelemetryWorker runs before this destructor.
        static OwnedAsyncWorker instance (detail::telemetryWorkerMaxQueued);
        std::atexit (stopTelemetryWorker);
        return instance;
    }();

    return worker;
}

// The "received" count of a 2xx answer: the integer value of its number
// when the answer is a JSON object holding one there (a fraction dropped:
// 2.5 reads as 2), else -1.
std::int64_t receivedCountOf (const juce::String& answer)
{
    const auto parsed = parseGuardedJson (answer);
    const auto* object = parsed.getDynamicObject();

    if (object == nullptr || parsed.isArray())
        return -1;

    const auto& received = object->getProperty ("received");

    // An integer is taken as it stands, a negative one included; it then never equals a positive
    // sent count.
    if (received.isInt() || received.isInt64())
        return static_cast<juce::int64> (received);

    // Beyond 2^53 a double no longer holds every integer: such a count is no
    // count of events sent.
    if (received.isDouble())
    {
        const auto value = static_cast<double> (received);

        // 9.0e15 stays below 2^53. Example: 3.9 gives 3; NaN, infinity or 1e16 give -1.
        if (std::isfinite (value) && std::abs (value) < 9.0e15)
            return static_cast<std::int64_t> (std::trunc (value));
    }

    return -1;
}

// A refused task is destroyed unrun on the caller's thread and counted as dropped.
bool postToWorkerCounted (OwnedAsyncWorker::Task task)
{
    if (telemetryWorker().post (std::move (task)))
        return true;

    telemetryAsyncDropped.fetch_add (1);
    return false;
}
} // namespace

namespace detail
{
juce::String accountServiceOrigin()
{
    // The account service's compiled-in origin (already trimmed).
    return melodyAccountServiceOrigin();
}

juce::String defaultTelemetryEndpoint()
{
    return accountServiceOrigin() + telemetryPath;
}

bool isAcceptedTelemetryEndpointOverride (const juce::String& url)
{
    if (url.isEmpty() || holdsControlCharacter (url) || url.containsChar (' '))
        return false;

    const auto schemeEnd = url.indexOf ("://");

    if (schemeEnd <= 0)
        return false;

    const auto scheme = url.substring (0, schemeEnd).toLowerCase();
    const auto rest = url.substring (schemeEnd + 3);
    // The authority ends at the first "/", "?" or "#", or at the end of the text.
    const auto authorityEnd = rest.indexOfAnyOf ("/?#");
    const auto authority = authorityEnd < 0 ? rest : rest.substring (0, authorityEnd);

    if (authority.isEmpty() || authority.containsChar ('@'))
        return false;

    if (scheme == "https")
        return true;

    return scheme == "http" && isLoopbackAuthority (authority);
}

// Total timeout between 1000 and 30000 ms, connect timeout at most 5000 ms, answers bounded by
// maxTelemetryResponseBytes.
CurlTransferLimits telemetryTransferLimits()
{
    CurlTransferLimits limits;
    limits.minTotalTimeoutMs = 1000;
    limits.maxTotalTimeoutMs = 30000;
    limits.maxConnectTimeoutMs = 5000;
    limits.maxResponseBytes = maxTelemetryResponseBytes;
    return limits;
}

int countTypedEvents (const std::vector<TavoTelemetryEvent>& events)
{
    return static_cast<int> (std::count_if (events.begin(), events.end(),
                                            [] (const auto& event) { return event.type.trim().isNotEmpty(); }));
}

TavoTelemetryHttpRequest buildTelemetryHttpRequest (const TavoTelemetryConfig& config,
                                                    const std::vector<TavoTelemetryEvent>& events,
                                                    std::stop_token stop)
{
    TavoTelemetryHttpRequest request;
    request.url = config.endpoint.trim();
    // Lines are joined with CRLF and no trailing one. When reached through
    // postTavoTelemetryEvents, a token with control characters has already been refused by
    // hasTavoTelemetryCredential.
    request.headers = "Authorization: Bearer " + config.accessToken.trim() + "\r\n"
                      + "Content-Type: application/json\r\n"
                      + "Accept: application/json";
    request.body = bodyFor (config, events);
    request.timeoutMs = config.timeoutMs;
    request.stop = std::move (stop);
    return request;
}

// Unlike postToWorkerCounted, a refusal here adds nothing to the dropped count.
bool postToTelemetryWorker (OwnedAsyncWorker::Task task)
{
    return telemetryWorker().post (std::move (task));
}

std::int32_t telemetryAsyncDroppedCount()
{
    return telemetryAsyncDropped.load();
}

std::int32_t telemetryAsyncFailedCount()
{
    return telemetryAsyncFailed.load();
}

void shutdownTavoTelemetryWorker()
{
    stopTelemetryWorker();
}
} // namespace detail

// The value is written as lowercase hex without leading zeros, at most 16 digits, which fills the
// buffer exactly: 255 gives "tavo-melody-session-ff".
juce::String createTavoTelemetrySessionId()
{
    // juce::Random::getSystemRandom() is one unsynchronised object: every
    // thread gets a generator of its own instead.
    thread_local std::mt19937_64 generator = randomlySeededGenerator();
    const auto value = generator();

    char digits[16];
    const auto end = std::to_chars (digits, digits + sizeof (digits), value, 16).ptr;
    return juce::String (sessionIdPrefix) + juce::String (digits, static_cast<size_t> (end - digits));
}

TavoTelemetryConfig telemetryConfigForGatewayConfig (const AiGatewayConfig& config, const juce::String& sessionId,
                                                     bool enabled)
{
    TavoTelemetryConfig result;
    result.endpoint = detail::defaultTelemetryEndpoint();

    // An unset or rejected override leaves the default endpoint without any report.
    if (const auto chosen = environmentText (telemetryUrlVariable); detail::isAcceptedTelemetryEndpointOverride (chosen))
        result.endpoint = chosen;

    result.accessToken = config.accountToken.trim();
    result.sessionId = sessionId.trim();
    result.timeoutMs = builtTimeoutMs;
    result.enabled = enabled;
    return result;
}

bool hasTavoTelemetryCredential (const TavoTelemetryConfig& config)
{
    const auto token = config.accessToken.trim();
    return config.endpoint.trim().isNotEmpty() && token.isNotEmpty() && ! holdsControlCharacter (token)
           && config.sessionId.trim().isNotEmpty();
}

TavoTelemetryHttpResult postTavoTelemetryEvents (const TavoTelemetryConfig& config,
                                                 const std::vector<TavoTelemetryEvent>& events,
                                                 std::stop_token stop)
{
    const auto sent = detail::countTypedEvents (events);

    // Disabled, without credential or with no typed event: nothing is sent and the
    // default-constructed result is returned.
    if (! config.enabled || ! hasTavoTelemetryCredential (config) || sent == 0)
        return {};

    TavoTelemetryHttpResult result;
    result.attempted = true;

    const auto transfer = postWithCurl (detail::buildTelemetryHttpRequest (config, events, std::move (stop)));
    result.httpStatus = transfer.status;

    // Checked before success is set, so an oversized answer never counts as delivered, even with a
    // 2xx status.
    if (transfer.text.getNumBytesAsUTF8() > detail::maxTelemetryResponseBytes)
    {
        result.message = detail::telemetryResponseOverflowText;
        return result;
    }

    result.success = ! transfer.failed && transfer.status >= 200 && transfer.status <= 299;

    if (! result.success)
    {
        // A transport failure keeps curl's text; a non-2xx answer reads like "HTTP 503".
        result.message = transfer.failed ? transfer.text : "HTTP " + juce::String (transfer.status);
        return result;
    }

    // Sent 3 with {"received": 2} gives "received 2 of 3 events"; a missing or unreadable count is
    // -1 and shows as 0.
    if (const auto received = receivedCountOf (transfer.text); received != sent)
    {
        result.success = false;
        result.message = "Telemetry server received " + juce::String (std::max<std::int64_t> (received, 0)) + " of "
                         + juce::String (sent) + " events";
    }

    return result;
}

bool postTavoTelemetryEventsAsync (TavoTelemetryConfig config, std::vector<TavoTelemetryEvent> events)
{
    // Consent is checked on the caller's thread so a refused post queues nothing and counts no
    // drop.
    if (! config.enabled || ! isTavoTelemetryConsentEnabled() || ! hasTavoTelemetryCredential (config)
        || detail::countTypedEvents (events) == 0)
        return false;

    return postToWorkerCounted ([config = std::move (config), events = std::move (events)] (std::stop_token stop)
    {
        // Checked again when the task runs: consent may have been withdrawn or a stop requested
        // while it waited.
        if (stop.stop_requested() || ! isTavoTelemetryConsentEnabled())
            return;

        const auto result = postTavoTelemetryEvents (config, events, stop);

        if (result.attempted && ! result.success)
            telemetryAsyncFailed.fetch_add (1);
    });
}

// Queues without a credential check: the config is built on the worker, and
// postTavoTelemetryEvents refuses it there if the token, endpoint or session id is missing.
bool postTavoTelemetryEventsWithCurrentTavoAccountAsync (juce::String sessionId, std::vector<TavoTelemetryEvent> events)
{
    if (! isTavoTelemetryConsentEnabled())
        return false;

    return postToWorkerCounted ([sessionId = std::move (sessionId), events = std::move (events)] (std::stop_token stop)
    {
        if (stop.stop_requested() || ! isTavoTelemetryConsentEnabled())
            return;

        // May read the keychain and ask the account service: both watch the
        // worker's stop token.
        const auto gatewayConfig = loadAiGatewayConfig (juce::File(), stop);
        // Enabled is passed as true because consent was just confirmed.
        const auto config = telemetryConfigForGatewayConfig (gatewayConfig, sessionId, true);

        // Loading the config can take long, so stop and consent are checked once more before
        // posting.
        if (stop.stop_requested() || ! isTavoTelemetryConsentEnabled())
            return;

        const auto result = postTavoTelemetryEvents (config, events, stop);

        if (result.attempted && ! result.success)
            telemetryAsyncFailed.fetch_add (1);
    });
}
} // namespace tavo::melody
