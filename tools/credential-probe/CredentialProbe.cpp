// TavoMelodyCredentialProbe: one operation on one generic-password keychain
// item per run, reported by exit code alone.
//
//   TavoMelodyCredentialProbe SERVICE ACCOUNT            read
//   TavoMelodyCredentialProbe read SERVICE ACCOUNT       read
//   TavoMelodyCredentialProbe write SERVICE ACCOUNT      write; the secret comes on standard input (a pipe)
//   TavoMelodyCredentialProbe delete SERVICE ACCOUNT     delete
//
// A read secret is the only thing ever written, to standard output, exactly
// as stored; standard error stays silent.

#include "keychain/SecretServiceKeychain.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
namespace keychain = tavo::keychain;

constexpr int exitSuccess = 0;
constexpr int exitReadNotFound = 2;
constexpr int exitReadOutput = 3;
constexpr int exitWriteFailed = 5;
constexpr int exitDeleteFailed = 6;
constexpr int exitUsage = 64;
constexpr int exitQuery = 66;
constexpr int exitInput = 67;
constexpr int exitInteraction = 70;

constexpr std::size_t maxSecretBytes = 65536;
constexpr std::size_t readChunkBytes = 4096;

int readPassword (const char* service, const char* account)
{
    const auto query = keychain::GenericPasswordQuery::fromArguments (service, account);
    if (! query)
        return exitQuery;

    std::string secret;
    if (keychain::copyGenericPassword (*query, secret) != keychain::statusSuccess)
        return exitReadNotFound;
    if (secret.empty())
        return exitReadOutput;

    // Success only once every byte has left this process's buffer.
    const std::size_t written = std::fwrite (secret.data(), 1, secret.size(), stdout);
    const bool flushed = std::fflush (stdout) == 0;
    return written == secret.size() && flushed ? exitSuccess : exitReadOutput;
}

// Standard input must be a pipe owned by this process's effective user.
bool inputIsOwnPipe()
{
    struct stat info {};
    if (fstat (STDIN_FILENO, &info) != 0)
        return false;
    return S_ISFIFO (info.st_mode) && info.st_uid == geteuid();
}

// The whole input, at most maxSecretBytes; nothing when the input is
// unusable, too long or empty.
std::optional<std::string> readSecret()
{
    if (! inputIsOwnPipe())
        return std::nullopt;

    std::string secret;
    secret.reserve (maxSecretBytes);
    std::array<char, readChunkBytes> buffer {};
    for (;;)
    {
        const ssize_t count = read (STDIN_FILENO, buffer.data(), buffer.size());
        if (count > 0)
        {
            if (secret.size() + std::size_t (count) > maxSecretBytes)
                return std::nullopt;
            secret.append (buffer.data(), std::size_t (count));
            continue;
        }
        if (count == 0)
            break;
        if (errno != EINTR)
            return std::nullopt;
    }
    if (secret.empty())
        return std::nullopt;
    return secret;
}

int writePassword (const char* service, const char* account)
{
    std::optional<std::string> secret;
    try
    {
        secret = readSecret();
    }
    catch (...)
    {
        return exitInput;
    }
    if (! secret)
        return exitInput;

    const auto query = keychain::GenericPasswordQuery::fromArguments (service, account);
    if (! query)
        return exitQuery;

    keychain::Status status = keychain::updateGenericPassword (*query, *secret);
    if (status == keychain::statusItemNotFound)
        status = keychain::addGenericPassword (*query, *secret);
    return status == keychain::statusSuccess ? exitSuccess : exitWriteFailed;
}

int deletePassword (const char* service, const char* account)
{
    const auto query = keychain::GenericPasswordQuery::fromArguments (service, account);
    if (! query)
        return exitQuery;

    const keychain::Status status = keychain::deleteGenericPassword (*query);
    return status == keychain::statusSuccess || status == keychain::statusItemNotFound ? exitSuccess : exitDeleteFailed;
}
} // namespace

int main (int argc, char** argv)
{
    keychain::discardLibraryDiagnostics();
    if (keychain::disableUserInteraction() != keychain::statusSuccess)
        return exitInteraction;

    if (argc == 3)
        return readPassword (argv[1], argv[2]);
    if (argc != 4)
        return exitUsage;

    const char* verb = argv[1];
    if (std::strcmp (verb, "read") == 0)
        return readPassword (argv[2], argv[3]);
    if (std::strcmp (verb, "write") == 0)
        return writePassword (argv[2], argv[3]);
    if (std::strcmp (verb, "delete") == 0)
        return deletePassword (argv[2], argv[3]);
    return exitUsage;
}
