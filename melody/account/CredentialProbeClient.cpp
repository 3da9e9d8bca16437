#include "melody/account/CredentialProbeClient.h"

#include "melody/account/detail/CredentialProbeClientDetail.h"
#include "melody/account/detail/ProcessSpawn.h"
#include "melody/common/Utf8.h"

#include <climits>
#include <cstdlib>
#include <optional>

#include <dlfcn.h>
#include <unistd.h>

namespace tavo::melody
{
namespace
{
// A file that exists, is no folder and that this process may run.
bool isRunnableFile (const juce::File& file)
{
    const std::string path = file.getFullPathName().toStdString();
    return ! path.empty() && access (path.c_str(), F_OK) == 0 && ! file.isDirectory() && access (path.c_str(), X_OK) == 0;
}

// The child's run for one verb, or nothing when a precondition fails (no
// tool, an empty service or account); no child is started then.
std::optional<detail::BoundedChildRun> probeRun (const juce::File& probe,
                                                 const char* verb,
                                                 const juce::String& service,
                                                 const juce::String& account,
                                                 int timeoutMs)
{
    if (probe.getFullPathName().isEmpty() || ! probe.existsAsFile())
        return std::nullopt;
    const juce::String trimmedService = service.trim();
    const juce::String trimmedAccount = account.trim();
    if (trimmedService.isEmpty() || trimmedAccount.isEmpty())
        return std::nullopt;

    detail::BoundedChildRun run;
    run.executable = probe.getFullPathName().toStdString();
    run.arguments = { verb, toUtf8Bytes (trimmedService), toUtf8Bytes (trimmedAccount) };
    run.timeLimit = std::chrono::milliseconds (std::max (0, timeoutMs));
    return run;
}
} // namespace

namespace detail
{
juce::File absoluteModuleFile (const char* reportedPath)
{
    if (reportedPath == nullptr || *reportedPath == '\0')
        return {};

    const std::string path (reportedPath);
    if (path.find ('/') == std::string::npos)
    {
        // The main program started through PATH reports its bare name.
        char executable[PATH_MAX] {};
        const ssize_t length = readlink ("/proc/self/exe", executable, sizeof (executable) - 1);
        if (length > 0)
            return juce::File (juce::String::fromUTF8 (executable, int (length)));
    }

    if (char* resolved = realpath (reportedPath, nullptr))
    {
        const juce::File file (juce::String::fromUTF8 (resolved));
        std::free (resolved);
        return file;
    }
    if (path.front() == '/')
        return juce::File (juce::String::fromUTF8 (reportedPath));
    return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (reportedPath));
}

juce::File locateCredentialProbeNear (const juce::File& moduleFile)
{
    if (moduleFile.getFullPathName().isEmpty())
        return {};

    const juce::File executableFolder = moduleFile.getParentDirectory();
    const juce::File contentsFolder = executableFolder.getParentDirectory();
    const juce::File candidates[] {
        executableFolder.getChildFile (credentialProbeFileName),
        contentsFolder.getChildFile (credentialProbeFileName),
        contentsFolder.getChildFile ("Resources").getChildFile (credentialProbeFileName),
    };
    for (const auto& candidate : candidates)
        if (isRunnableFile (candidate))
            return candidate;
    return {};
}

juce::String loadGenericPasswordWithProbe (const juce::File& probe,
                                          const juce::String& service,
                                          const juce::String& account,
                                          int timeoutMs,
                                          std::stop_token stopToken)
{
    auto run = probeRun (probe, "read", service, account, timeoutMs);
    if (! run || stopToken.stop_requested())
        return {};
    run->captureOutput = true;
    run->outputLimit = maxCredentialSecretBytes;
    run->stopToken = std::move (stopToken);

    const BoundedChildResult result = runBoundedChild (*run);
    if (! result.succeeded())
        return {};
    return utf8 (result.output).trim();
}

bool deleteGenericPasswordWithProbe (const juce::File& probe,
                                     const juce::String& service,
                                     const juce::String& account,
                                     int timeoutMs)
{
    const auto run = probeRun (probe, "delete", service, account, timeoutMs);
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
    std::string bytes = toUtf8Bytes (secret.trim());
    if (bytes.empty() || bytes.size() > maxCredentialSecretBytes)
        return false;
    run->input = std::move (bytes);
    return runBoundedChild (*run).succeeded();
}
} // namespace detail

juce::File findTavoCredentialProbeExecutable()
{
    static const juce::File executable = [] {
        static const char moduleAnchor = 0;
        Dl_info info {};
        if (dladdr (&moduleAnchor, &info) == 0 || info.dli_fname == nullptr)
            return juce::File();
        return detail::locateCredentialProbeNear (detail::absoluteModuleFile (info.dli_fname));
    }();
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
