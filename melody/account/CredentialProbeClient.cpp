/*
 * Runs the credential probe tool as a child process for each keychain read, write or delete. Each
 * public operation gets the tool from findTavoCredentialProbeExecutable, which searches once per
 * process, and hands it to the matching detail function. That function builds a BoundedChildRun
 * through probeRun, from the verb and the trimmed service and account. It then adds what the verb
 * needs: captured output capped at maxCredentialSecretBytes for a read, or the secret as standard
 * input for a write. A failed precondition or an unsuccessful run comes back as the empty string
 * or false.
 */
#include "melody/account/CredentialProbeClient.h"

#include "melody/account/detail/CredentialProbeClientDetail.h"
#include "melody/common/BundledPrograms.h"
#include "melody/common/ProcessSpawn.h"
#include "melody/common/Utf8.h"

#include <optional>

namespace tavo::melody
{
namespace
{
// The child's run for one verb, or nothing when a precondition fails (no
// tool, an empty service or account); no child is started then.
std::optional<BoundedChildRun> probeRun (const juce::File& probe,
                                                 const char* verb,
                                                 const juce::String& service,
                                                 const juce::String& account,
                                                 int timeoutMs)
{
    // A blank path or a path that is not an existing file ends here, before the arguments are
    // looked at, so no child is ever started for a missing tool.
    if (probe.getFullPathName().isEmpty() || ! probe.existsAsFile())
        return std::nullopt;
    // Service and account are trimmed before the emptiness test, so "  " counts as empty and the
    // tool only ever receives the trimmed values.
    const juce::String trimmedService = service.trim();
    const juce::String trimmedAccount = account.trim();
    if (trimmedService.isEmpty() || trimmedAccount.isEmpty())
        return std::nullopt;

    BoundedChildRun run;
    run.executable = probe.getFullPathName().toStdString();
    run.arguments = { verb, toUtf8Bytes (trimmedService), toUtf8Bytes (trimmedAccount) };
    // A negative timeout becomes a zero time limit rather than a negative duration; for example,
    // -1 gives 0 ms.
    run.timeLimit = std::chrono::milliseconds (std::max (0, timeoutMs));
    return run;
}
} // namespace

namespace detail
{
juce::File locateCredentialProbeNear (const juce::File& moduleFile)
{
    return locateProgramNear (moduleFile, credentialProbeFileName);
}

juce::String loadGenericPasswordWithProbe (const juce::File& probe,
                                          const juce::String& service,
                                          const juce::String& account,
                                          int timeoutMs,
                                          std::stop_token stopToken)
{
    // The stop request is tested before the child is started, so a caller that is already stopping
    // never spawns the tool.
    auto run = probeRun (probe, "read", service, account, timeoutMs);
    if (! run || stopToken.stop_requested())
        return {};
    run->captureOutput = true;
    // A read accepts at most the tool's own secret limit of 65,536 bytes of output.
    run->outputLimit = maxCredentialSecretBytes;
    // The token moves into the run so that a stop request while the tool runs ends the wait.
    run->stopToken = std::move (stopToken);

    const BoundedChildResult result = runBoundedChild (*run);
    if (! result.succeeded())
        return {};
    // Checked with its length before any string function sees it: bytes that
    // are not well-formed UTF-8 are no usable secret.
    const auto secret = textFromOutside (result.output);
    // Trimming drops surrounding whitespace from the tool's output, such as a final line feed, so
    // it never becomes part of the secret.
    return secret ? secret->trim() : juce::String();
}

bool deleteGenericPasswordWithProbe (const juce::File& probe,
                                     const juce::String& service,
                                     const juce::String& account,
                                     int timeoutMs)
{
    const auto run = probeRun (probe, "delete", service, account, timeoutMs);
    // Short-circuits: when probeRun refuses, false comes back without a child being started.
    return run && runBoundedChild (*run).succeeded();
}

bool saveGenericPasswordWithProbe (const juce::File& probe,
                                   const juce::String& service,
                                   const juce::String& account,
                                   const juce::String& secret,
                                   int timeoutMs)
{
    auto run = probeRun (probe, "write", service, account, timeoutMs);
    if (! run)
        return false;
    // The secret is trimmed before it is measured, and an empty secret or one of 65,537 or more
    // bytes is refused before the tool starts, so nothing is ever stored in part.
    std::string bytes = toUtf8Bytes (secret.trim());
    if (bytes.empty() || bytes.size() > maxCredentialSecretBytes)
        return false;
    // The secret goes only to the child's standard input; the command line carries just the verb,
    // service and account.
    run->input = std::move (bytes);
    return runBoundedChild (*run).succeeded();
}
} // namespace detail

juce::File findTavoCredentialProbeExecutable()
{
    // The function-local static is initialised once, so the result, including an empty file, stays
    // fixed for the life of the process.
    static const juce::File executable = findBundledProgram (detail::credentialProbeFileName);
    return executable;
}

juce::String loadMacKeychainGenericPasswordBounded (const juce::String& service,
                                                   const juce::String& account,
                                                   int timeoutMs,
                                                   std::stop_token stopToken)
{
    return detail::loadGenericPasswordWithProbe (findTavoCredentialProbeExecutable(), service, account, timeoutMs,
                                                 std::move (stopToken));
}

bool deleteMacKeychainGenericPasswordBounded (const juce::String& service, const juce::String& account, int timeoutMs)
{
    return detail::deleteGenericPasswordWithProbe (findTavoCredentialProbeExecutable(), service, account, timeoutMs);
}

bool saveMacKeychainGenericPasswordBounded (const juce::String& service,
                                           const juce::String& account,
                                           const juce::String& secret,
                                           int timeoutMs)
{
    return detail::saveGenericPasswordWithProbe (findTavoCredentialProbeExecutable(), service, account, secret,
                                                 timeoutMs);
}
} // namespace tavo::melody
