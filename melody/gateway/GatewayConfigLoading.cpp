/*
 * Resolves the gateway configuration in layers and removes it again. loadAiGatewayConfig reads the
 * file once and hands the parsed result to loadAiGatewayConfigFrom. That applies the file (with a
 * keychain read when no key is given), then the environment, then the account session, but only
 * when nothing gave a credential. Every timeout passes through clampTimeout, so it always lands in
 * 5000..300000 ms. clearLocalAiGatewaySession deletes the keychain item and the default file, then
 * the replay caches under the cache mutex.
 */
#include "melody/gateway/GatewayConfigLoading.h"

#include "melody/account/AccountSessionStore.h"
#include "melody/account/CredentialProbeClient.h"
#include "melody/common/EnvironmentSwitch.h"
#include "melody/common/JsonInputGuard.h"
#include "melody/common/PosixFiles.h"
#include "melody/gateway/ReplayCache.h"
#include "melody/gateway/detail/GatewayConfigLoadingDetail.h"
#include "melody/gateway/detail/ReplayCacheDetail.h"

#include "keychain/SecretServiceKeychain.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>

namespace tavo::melody
{
namespace
{
std::int32_t clampTimeout (std::int64_t value)
{
    // For example, 60000 stays 60000, 12 becomes 5000 and 10^15 becomes 300000.
    return static_cast<std::int32_t> (std::clamp<std::int64_t> (value, minAiGatewayTimeoutMs, maxAiGatewayTimeoutMs));
}

// The leading integer of a text as atoi reads it, held at the 64-bit limits
// instead of wrapping.
std::int64_t leadingInteger (const juce::String& text)
{
    const auto utf8 = text.toStdString();
    std::size_t at = 0;

    // Skips space and the characters tab through carriage return, the C-locale whitespace set.
    while (at < utf8.size() && (utf8[at] == ' ' || (utf8[at] >= '\t' && utf8[at] <= '\r')))
        ++at;

    bool negative = false;
    // Only one sign is taken; "+-5" reads as 0.
    if (at < utf8.size() && (utf8[at] == '+' || utf8[at] == '-'))
        negative = utf8[at++] == '-';

    constexpr auto limit = std::numeric_limits<std::int64_t>::max() / 10 - 1;
    std::int64_t value = 0;

    for (; at < utf8.size() && utf8[at] >= '0' && utf8[at] <= '9'; ++at)
        value = value > limit ? limit * 10 : value * 10 + (utf8[at] - '0');

    return negative ? -value : value;
}

bool isEmptyFile (const juce::File& file)
{
    // A default-constructed File has an empty path, which is how callers say "no file".
    return file.getFullPathName().isEmpty();
}

void applyConfigurationFile (AiGatewayConfig& config, const juce::var& parsed, const std::stop_token& stop)
{
    using detail::stringProperty;

    if (const auto baseUrl = stringProperty (parsed, "baseUrl"); baseUrl.isNotEmpty())
        config.baseUrl = baseUrl;
    // Unlike the other keys, a string "apiKey" is applied even when blank, and a blank key then
    // leads to the keychain read below.
    if (parsed["apiKey"].isString())
        config.apiKey = stringProperty (parsed, "apiKey");
    if (const auto service = stringProperty (parsed, "keychainService"); service.isNotEmpty())
        config.keychainService = service;
    if (const auto account = stringProperty (parsed, "keychainAccount"); account.isNotEmpty())
        config.keychainAccount = account;
    // fileTimeoutMs gives nothing only for an absent key, so a key of any type sets the timeout.
    if (const auto timeout = detail::fileTimeoutMs (parsed["timeoutMs"]))
        config.timeoutMs = *timeout;

    // This runs only when the file gave no key; the read is bounded by the probe timeout and cut
    // short by `stop`. The environment applied afterwards can still replace the result.
    if (config.apiKey.isEmpty())
        config.apiKey = loadMacKeychainGenericPasswordBounded (config.keychainService, config.keychainAccount,
                                                               credentialProbeTimeoutMs, stop);
}

void applyEnvironment (AiGatewayConfig& config)
{
    // Empty environment values are ignored, so an unset variable never blanks a value from the
    // file.
    if (const auto baseUrl = environmentText ("TAVO_MELODY_AI_BASE_URL"); baseUrl.isNotEmpty())
        config.baseUrl = baseUrl;
    if (const auto apiKey = environmentText ("TAVO_MELODY_AI_API_KEY"); apiKey.isNotEmpty())
        config.apiKey = apiKey;
    if (const auto timeout = environmentText ("TAVO_MELODY_AI_TIMEOUT_MS"); timeout.isNotEmpty())
        config.timeoutMs = detail::environmentTimeoutMs (timeout);
}

void applyAccountSession (AiGatewayConfig& config, std::stop_token stop)
{
    // The session is loaded against the current time and then checked again with a fresh time. A
    // session that expires while the blocking load runs is therefore still refused.
    const auto session = loadUsableTavoAccountSession (juce::Time::currentTimeMillis(), std::move (stop), {});

    if (! session.isUsableForGateway (juce::Time::currentTimeMillis()))
        return;

    // Each text is trimmed on the way in; the quota numbers are copied as they are.
    config.accountToken = session.token.trim();
    config.accountAiTier = session.aiTier.trim();
    config.accountEmail = session.email.trim();
    config.accountSource = session.source.trim();
    config.accountQuotaAvailable = session.quotaAvailable;
    config.accountQuotaRemaining = session.quotaRemaining;
    config.accountQuotaTotal = session.quotaTotal;
}

// The probe tool first, then the keychain layer in this process; both within
// the one bound of the probe, so clearing on the message thread never waits
// on a hung keyring longer than that.
bool deleteGatewayKeychainItem (const juce::String& service, const juce::String& account)
{
    // Empty names never reach the keychain, and the false result makes the whole clear report
    // failure.
    if (service.isEmpty() || account.isEmpty())
        return false;

    // The deadline is taken before the first attempt, so the in-process fallback only gets
    // whatever time that attempt left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (credentialProbeTimeoutMs);
    if (deleteMacKeychainGenericPasswordBounded (service, account, credentialProbeTimeoutMs))
        return true;

    // Rounding up means a remainder of 0.3 ms still counts as 1 ms and gets a try; a first attempt
    // that used up the bound gives false.
    const auto left = std::chrono::ceil<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());
    return left > std::chrono::milliseconds (0) && detail::deleteGenericPasswordInProcess (service, account, left);
}

bool deleteConfigurationFile (const juce::File& file)
{
    // A missing file counts as cleared, and so does a directory at that path, which is left where
    // it is.
    if (! file.exists() || file.isDirectory())
        return true;

    return file.deleteFile();
}
} // namespace

namespace detail
{
juce::String stringProperty (const juce::var& value, const juce::Identifier& name)
{
    // A non-object, a missing key or a non-string value all give the empty string; strings come
    // back trimmed.
    if (! isJsonObject (value))
        return {};

    const auto& property = value[name];
    return property.isString() ? property.toString().trim() : juce::String();
}

std::optional<juce::var> readConfigurationJson (const juce::File& file)
{
    // Every failure (no path, unreadable, not a regular file, too large, bad JSON) collapses to
    // nullopt, so callers cannot tell them apart.
    if (isEmptyFile (file))
        return std::nullopt;

    // Read only when it is a regular file within the limit: a pipe, a device
    // or a huge file put in its place must not hold the caller. A link is
    // followed (the file may be kept elsewhere); what it leads to is checked
    // like the file itself.
    const auto content = readRegularFile (file, static_cast<std::size_t> (maxGatewayConfigFileBytes));
    if (! content.wasRead())
        return std::nullopt;

    juce::var parsed;
    // The bytes are decoded with an explicit length, so the buffer does not need a terminating
    // zero.
    if (! parseGuardedJson (juce::String::fromUTF8 (content.bytes.data(), static_cast<int> (content.bytes.size())), parsed))
        return std::nullopt;

    return parsed;
}

std::optional<std::int32_t> fileTimeoutMs (const juce::var& value)
{
    // Only an absent key gives nothing; any present value gives some clamped timeout.
    if (value.isVoid() || value.isUndefined())
        return std::nullopt;

    if (value.isInt() || value.isInt64())
        return clampTimeout (static_cast<juce::int64> (value));

    if (value.isDouble())
    {
        const auto number = static_cast<double> (value);
        // NaN is treated as 0 and so becomes 5000.
        if (std::isnan (number))
            return clampTimeout (0);
        // Out-of-range doubles are mapped before the cast, because converting a double outside the
        // int64 range is undefined. Examples: 1e15 gives 300000, and 60000.7 truncates to 60000.
        return clampTimeout (number >= 1.0e12 ? maxAiGatewayTimeoutMs : number <= -1.0e12 ? 0 : static_cast<std::int64_t> (number));
    }

    if (value.isString())
        return clampTimeout (leadingInteger (value.toString()));

    // true counts as 1 ms and false as 0, so both clamp to 5000; objects and arrays fall through
    // to 0 as well.
    if (value.isBool())
        return clampTimeout (static_cast<bool> (value) ? 1 : 0);

    return clampTimeout (0);
}

std::int32_t environmentTimeoutMs (const juce::String& text)
{
    return clampTimeout (leadingInteger (text));
}

bool deleteGenericPasswordInProcess (const juce::String& service, const juce::String& account,
                                     std::chrono::milliseconds timeLimit)
{
    const auto query = keychain::GenericPasswordQuery::fromArguments (service.toRawUTF8(), account.toRawUTF8());

    // A query that cannot be built from the two texts gives false, and so does an empty name.
    if (! query || service.isEmpty() || account.isEmpty())
        return false;

    // A plug-in never lets the keychain show a prompt.
    if (keychain::disableUserInteraction() != keychain::statusSuccess)
        return false;

    const auto status = keychain::deleteGenericPassword (*query, timeLimit);
    // An item that is already gone counts as deleted.
    return status == keychain::statusSuccess || status == keychain::statusItemNotFound;
}
} // namespace detail

AiGatewayConfig loadAiGatewayConfig (const juce::File& file, std::stop_token stop)
{
    // Whether a path was given decides both which file is read and whether the account session may
    // be used.
    const bool explicitFile = ! isEmptyFile (file);
    return detail::loadAiGatewayConfigFrom (detail::readConfigurationJson (explicitFile ? file : getDefaultAiGatewayConfigFile()),
                                            explicitFile, std::move (stop));
}

AiGatewayConfig detail::loadAiGatewayConfigFrom (const std::optional<juce::var>& parsedFile, bool explicitFile,
                                                 std::stop_token stop)
{
    // Starts from the constructor's defaults, so any layer that gives nothing leaves them in
    // place.
    AiGatewayConfig config;

    // A top-level array counts as an object here: it gives no keys, but the
    // keychain item is still read.
    if (parsedFile && parsedFile->isObject())
        applyConfigurationFile (config, *parsedFile, stop);

    applyEnvironment (config);

    // For example, a TAVO_MELODY_AI_API_KEY in the environment means the account session is never
    // loaded.
    if (gatewayCredential (config).isNotEmpty() || explicitFile || isTavoSynthKeychainDisabled())
        return config;

    applyAccountSession (config, std::move (stop));
    return config;
}

bool clearLocalAiGatewaySession()
{
    const auto configFile = getDefaultAiGatewayConfigFile();
    const AiGatewayConfig defaults;
    auto service = defaults.keychainService;
    auto account = defaults.keychainAccount;

    if (const auto parsed = detail::readConfigurationJson (configFile))
    {
        const auto namedService = detail::stringProperty (*parsed, "keychainService");
        const auto namedAccount = detail::stringProperty (*parsed, "keychainAccount");

        // Both names must be given; a file naming only the service falls back to both defaults, so
        // a named service is never paired with the default account.
        if (namedService.isNotEmpty() && namedAccount.isNotEmpty())
        {
            service = namedService;
            account = namedAccount;
        }
    }

    const bool keychainCleared = deleteGatewayKeychainItem (service.trim(), account.trim());
    // Each step's result is stored before they are combined, so a failed keychain delete does not
    // skip the file or cache removal.
    const bool fileCleared = deleteConfigurationFile (configFile);

    // Under the cache's own mutex, so no save of a worker is half done or
    // recreates the folder while it is being removed.
    const std::lock_guard lock (replayCacheMutex());
    const bool cacheCleared = detail::clearReplayCacheFolder (replayCacheDirectory());
    const bool legacyCleared = detail::removeLegacyReplayCacheBelowHome();

    return keychainCleared && fileCleared && cacheCleared && legacyCleared;
}
} // namespace tavo::melody
