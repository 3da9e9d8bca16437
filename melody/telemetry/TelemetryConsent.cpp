#include "melody/telemetry/TelemetryConsent.h"

#include "melody/common/JsonInputGuard.h"
#include "melody/common/JsonText.h"
#include "melody/common/PosixFiles.h"
#include "melody/common/UserFolders.h"
#include "melody/telemetry/detail/TelemetryConsentDetail.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace tavo::melody
{
namespace
{
std::once_flag telemetryConsentLoadFlag;
std::atomic<bool> cachedTelemetryConsent { false };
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
    // A FIFO, a device or an oversized file put there is not read.
    const auto content = readRegularFile (file, maxPrivacyFileBytes);
    if (! content.wasRead())
        return false;

    return consentFromPrivacyText (juce::String::fromUTF8 (content.bytes.data(), static_cast<int> (content.bytes.size())));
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
