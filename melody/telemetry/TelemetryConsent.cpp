#include "melody/telemetry/TelemetryConsent.h"

#include "melody/common/JsonInputGuard.h"
#include "melody/common/JsonText.h"
#include "melody/common/UserFolders.h"
#include "melody/telemetry/detail/StructuredLogFiles.h"
#include "melody/telemetry/detail/TelemetryConsentDetail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tavo::melody
{
namespace
{
std::once_flag telemetryConsentLoadFlag;
std::atomic<bool> cachedTelemetryConsent { false };

// A POSIX descriptor closed on every path.
class FileDescriptor
{
public:
    explicit FileDescriptor (int descriptor) : fd (descriptor) {}
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close (fd);
    }
    FileDescriptor (const FileDescriptor&) = delete;
    FileDescriptor& operator= (const FileDescriptor&) = delete;

    int get() const noexcept { return fd; }
    bool isOpen() const noexcept { return fd >= 0; }

private:
    int fd = -1;
};

bool isRegularFile (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

// At most `limit` + 1 bytes, so that an oversized file is recognised without
// reading it whole. Empty optional on a read error.
std::optional<std::string> readAtMost (const juce::File& file, std::size_t limit)
{
    FileDescriptor input (::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));

    if (! input.isOpen())
        return std::nullopt;

    std::string bytes;
    char buffer[1024];

    while (bytes.size() <= limit)
    {
        const auto got = ::read (input.get(), buffer, sizeof (buffer));

        if (got == 0)
            return bytes;

        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }

        bytes.append (buffer, static_cast<std::size_t> (got));
    }

    return bytes;
}
} // namespace

namespace detail
{
bool consentFromPrivacyText (const juce::String& text)
{
    const auto parsed = parseGuardedJson (text);
    const auto* object = parsed.getDynamicObject();

    if (object == nullptr || parsed.isArray())
        return false;

    const auto& schema = object->getProperty ("schemaVersion");
    const auto& revision = object->getProperty ("policyRevision");
    const auto& enabled = object->getProperty ("telemetryEnabled");

    const auto schemaMatches = (schema.isInt() || schema.isInt64())
                               && static_cast<juce::int64> (schema) == privacySchemaVersion;
    const auto revisionMatches = revision.toString().trim() == privacyPolicyRevision;

    return schemaMatches && revisionMatches && enabled.isBool() && static_cast<bool> (enabled);
}

bool readConsentFile (const juce::File& file)
{
    if (! isRegularFile (file))
        return false;

    const auto bytes = readAtMost (file, maxPrivacyFileBytes);

    if (! bytes || bytes->size() > maxPrivacyFileBytes)
        return false;

    return consentFromPrivacyText (juce::String::fromUTF8 (bytes->data(), static_cast<int> (bytes->size())));
}

std::string privacyFileText (bool enabled)
{
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty ("schemaVersion", privacySchemaVersion);
    object->setProperty ("policyRevision", privacyPolicyRevision);
    object->setProperty ("telemetryEnabled", enabled);
    return toJsonUtf8 (juce::var (object.release()), { JsonSpacing::singleLine });
}

bool writeConsentFile (const juce::File& target, bool enabled)
{
    if (target == juce::File())
        return false;

    const auto folder = target.getParentDirectory();

    // Owner-only, like the file; made by another process meanwhile is fine.
    if (! createOwnerOnlyFolder (folder))
        return false;

    return replaceFileContent (target, privacyFileText (enabled));
}
} // namespace detail

juce::File getTavoTelemetryPrivacyFile()
{
    // Without a usable home folder there is no consent file (and so no consent).
    const auto folder = userApplicationSupportFolder();
    return folder == juce::File() ? juce::File() : folder.getChildFile ("privacy.json");
}

bool isTavoTelemetryConsentEnabled()
{
    std::call_once (telemetryConsentLoadFlag, []
    {
        cachedTelemetryConsent.store (detail::readConsentFile (getTavoTelemetryPrivacyFile()));
    });

    return cachedTelemetryConsent.load();
}

bool setTavoTelemetryConsentEnabled (bool enabled)
{
    if (! detail::writeConsentFile (getTavoTelemetryPrivacyFile(), enabled))
        return false;

    // Marks the one-time read as done (or waits for one in progress), so a
    // read racing with this write cannot overwrite the new value.
    std::call_once (telemetryConsentLoadFlag, [] {});
    cachedTelemetryConsent.store (enabled);
    return true;
}
} // namespace tavo::melody
