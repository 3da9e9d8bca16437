/*
 * Reports the state of the gateway session for a status display. verifyAiGatewaySession reads the
 * configuration file once and uses that one parse for both the source label and the resolved
 * configuration. It goes on to the network only when a credential is configured and no stop has
 * been requested. checkAiGatewayReachability rejects a blank base URL or credential before any
 * traffic, turns the stop token into a shared cancel flag for the transport, and sorts the answer
 * through a fixed sequence of checks.
 */
#include "melody/gateway/GatewaySessionCheck.h"

#include "melody/account/AccountSession.h"
#include "melody/common/EnvironmentSwitch.h"
#include "melody/common/JsonInputGuard.h"
#include "melody/common/Utf8.h"
#include "melody/gateway/ChatRequest.h"
#include "melody/gateway/CredentialSources.h"
#include "melody/gateway/GatewayConfigLoading.h"
#include "melody/gateway/ModelTiers.h"
#include "melody/gateway/detail/GatewayConfigLoadingDetail.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>

namespace tavo::melody
{
namespace
{
// The probe's timeout is the configured one held to 1000..8000 ms; the default 45000 becomes 8000.
constexpr std::int32_t minReachabilityTimeoutMs = 1000;
constexpr std::int32_t maxReachabilityTimeoutMs = 8000;
// This is the generation timeout a session check reports, whatever the configuration says.
constexpr std::int32_t checkGenerationTimeoutMs = 300000;

// What the configuration file says about the credential, read on its own.
struct ConfigFileFacts
{
    bool exists = false;
    bool givesApiKey = false;       // an object with a non-blank string "apiKey"
    bool namesKeychainItem = false; // an object with non-blank "keychainService" and "keychainAccount"
};

// `parsed`: the file as the configuration loader reads it (the same read).
ConfigFileFacts inspectConfigFile (const juce::File& file, const std::optional<juce::var>& parsed)
{
    ConfigFileFacts facts;
    // An empty path, a missing file or a directory all count as no file.
    facts.exists = file.getFullPathName().isNotEmpty() && file.exists() && ! file.isDirectory();

    // A missing or unparseable file leaves every fact false.
    if (! facts.exists || ! parsed)
        return facts;

    facts.givesApiKey = detail::stringProperty (*parsed, "apiKey").isNotEmpty();
    facts.namesKeychainItem = detail::stringProperty (*parsed, "keychainService").isNotEmpty()
                              && detail::stringProperty (*parsed, "keychainAccount").isNotEmpty();
    return facts;
}

// A credential counts as configured only when a request would carry it
// (gatewayCredential refuses one holding a control character).
juce::String credentialSourceLabel (const AiGatewayConfig& config, const ConfigFileFacts& file,
                                    const juce::String& environmentKey)
{
    // The labels are tested in order: no usable credential, then an account token, then the
    // environment key, then the file's facts.
    if (gatewayCredential (config).isEmpty())
        return file.namesKeychainItem ? missingWithKeychainMetadataSource : missingCredentialSource;
    if (config.accountToken.trim().isNotEmpty())
        return config.accountSource == ownAccountSessionSource ? ownAccountSessionSource : siblingAccountCredentialSource;
    if (environmentKey.isNotEmpty())
        return environmentCredentialSource;

    if (file.namesKeychainItem)
        return keychainCredentialSource;
    // "unknown" covers a credential that none of the earlier checks explain. An example is the
    // keychain item read under its default names from a file that names none.
    return file.givesApiKey ? configFileCredentialSource : unknownCredentialSource;
}

bool holdsDataArray (const juce::String& text)
{
    juce::var parsed;
    // A valid models answer is a JSON object whose "data" member is an array.
    return parseGuardedJson (text, parsed) && isJsonObject (parsed) && parsed["data"].isArray();
}

AiGatewayReachability unreachable (std::int32_t status, juce::String message)
{
    return { false, status, std::move (message) };
}
} // namespace

AiGatewaySessionStatus::AiGatewaySessionStatus()
    : credentialSource (missingCredentialSource), generationTimeoutMs (defaultAiGatewayTimeoutMs)
{
}

AiGatewayReachability checkAiGatewayReachability (const AiGatewayConfig& config,
                                                  const AiGatewayTransport& transport,
                                                  std::stop_token stop)
{
    if (config.baseUrl.trim().isEmpty())
        return unreachable (0, utf8 ("Tavo AI Gateway 地址未配置"));

    const auto credential = gatewayCredential (config);

    if (credential.isEmpty())
        return unreachable (0, utf8 ("Tavo AI Gateway 凭据未配置"));

    // The flag starts with the current stop state, so a stop requested earlier is seen at once.
    // The callback sets it later and is deregistered when this function returns.
    auto cancelFlag = std::make_shared<std::atomic<bool>> (stop.stop_requested());
    const std::stop_callback cancelOnStop (stop, [cancelFlag] { cancelFlag->store (true); });

    AiGatewayHttpRequest request;
    request.url = buildModelsUrl (config.baseUrl);
    request.headers = buildOpenAiHeaders (credential);
    request.timeoutMs = std::clamp (config.timeoutMs, minReachabilityTimeoutMs, maxReachabilityTimeoutMs);
    request.cancelFlag = cancelFlag;

    // An empty transport falls back to curl.
    const auto result = transport ? transport (request) : performWithCurl (request, false);

    // The transport stops an answer at the limit and reports it as a failed
    // transfer: that is the oversize answer too, not a network error.
    if (result.text.getNumBytesAsUTF8() > maxGatewayResponseBytes || isGatewayResponseOverflow (result))
        return unreachable (result.status, utf8 ("Tavo AI Gateway 可达性响应超过 8 MiB 安全上限"));
    // Cancellation is checked before the failure flag, so a transfer cut short by a stop reports
    // cancellation rather than a network error.
    if (stop.stop_requested())
        return unreachable (result.status, utf8 ("Tavo AI Gateway 可达性检查已取消"));
    if (result.failed)
        return unreachable (result.status, formatNetworkErrorMessage (result.text, credential));
    // Any 2xx passes on to the body check; a redirect or error status stops here with its code in
    // the message.
    if (result.status < 200 || result.status > 299)
        return unreachable (result.status, utf8 ("Tavo AI Gateway 可达性检查失败 (HTTP ") + juce::String (result.status) + ")");
    if (! holdsDataArray (result.text))
        return unreachable (result.status, utf8 ("Tavo AI Gateway /v1/models 返回格式无效"));

    // A reachable result carries no message.
    return { true, result.status, {} };
}

AiGatewaySessionStatus verifyAiGatewaySession (const juce::File& file, AiGatewayTransport transport, std::stop_token stop)
{
    // The file is read once: the labels and the configuration come from the
    // same text.
    const bool explicitFile = file.getFullPathName().isNotEmpty();
    const auto resolvedFile = explicitFile ? file : getDefaultAiGatewayConfigFile();
    const auto parsedFile = detail::readConfigurationJson (resolvedFile);
    const auto facts = inspectConfigFile (resolvedFile, parsedFile);
    // The environment key is read on its own so the label can name the environment even when the
    // file also gave a key.
    const auto environmentKey = environmentText ("TAVO_MELODY_AI_API_KEY");
    // Given the same parsed file, the configuration cannot disagree with the facts taken from it.
    const auto config = detail::loadAiGatewayConfigFrom (parsedFile, explicitFile, stop);

    AiGatewaySessionStatus status;
    status.configFile = resolvedFile.getFullPathName();
    status.configFileExists = facts.exists;
    status.baseUrl = config.baseUrl.trim();
    status.accountAiTier = config.accountAiTier.trim();
    status.accountEmail = config.accountEmail.trim();
    // Every tier name is listed, whatever the account tier is.
    for (const auto tier : aiModelTiers)
        status.allowedTiers.add (getAiModelTierSpec (tier).name);
    status.quotaAvailable = config.accountQuotaAvailable;
    status.quotaRemaining = config.accountQuotaRemaining;
    status.quotaTotal = config.accountQuotaTotal;
    status.timeoutMs = std::clamp (config.timeoutMs, minAiGatewayTimeoutMs, maxAiGatewayTimeoutMs);
    status.generationTimeoutMs = checkGenerationTimeoutMs;

    status.credentialSource = credentialSourceLabel (config, facts, environmentKey);
    // ready starts out equal to credentialConfigured, so a missing credential returns without any
    // network traffic.
    status.credentialConfigured = ! isMissingCredentialSource (status.credentialSource);
    status.ready = status.credentialConfigured;

    if (! status.credentialConfigured)
        return status;

    if (stop.stop_requested())
    {
        status.ready = false;
        status.message = utf8 ("Tavo AI 会话检查已取消");
        return status;
    }

    const auto reachability = checkAiGatewayReachability (config, transport, stop);
    status.gatewayReachable = reachability.reachable;
    status.httpStatus = reachability.httpStatus;
    status.message = reachability.message;
    // From here on, ready follows reachability alone.
    status.ready = reachability.reachable;
    return status;
}
} // namespace tavo::melody
