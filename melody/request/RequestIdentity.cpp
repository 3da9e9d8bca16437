/*
 * Derives a seed and a fingerprint from FNV-1a hashes of a request's canonical JSON text form.
 * Requests that differ only in ids, sources and clip bookkeeping therefore get the same values.
 * Both paths canonicalise first, and the fingerprint reuses the seed derivation when the request's
 * own seed is not positive.
 */
#include "melody/request/RequestIdentity.h"

#include "melody/common/Fnv1a.h"
#include "melody/common/Utf8.h"

#include <string>

namespace tavo::melody
{
namespace
{
std::string textFormBytes (const GenerationRequest& request)
{
    return toUtf8Bytes (toJsonTextForm (request));
}

// `canonical` is a by-value copy, so zeroing the seed leaves the caller's request alone and makes
// the hash independent of any given seed. The low 31 bits keep the result a non-negative int. A 0
// is raised to 1 so the result is always positive, which keeps the fingerprint from treating it as
// "no seed".
int seedOfCanonical (GenerationRequest canonical)
{
    canonical.seed = 0;
    const auto low31 = static_cast<int> (fnv1a64 (textFormBytes (canonical)) & 0x7fffffffULL);
    return low31 == 0 ? 1 : low31;
}
} // namespace

GenerationRequest canonicalGenerationRequestForIdentity (const GenerationRequest& request)
{
    auto canonical = request;
    canonical.requestId = {};
    canonical.hostContext.projectKeySource = {};
    canonical.musicContext.source = {};
    canonical.musicContext.keySource = {};

    for (auto& clip : canonical.inputClips)
    {
        clip.id = {};
        clip.source = {};
        if (auto role = clip.sourceRole.trim(); role.isNotEmpty())
            clip.role = role;
    }
    return canonical;
}

int deterministicGenerationSeed (const GenerationRequest& request)
{
    return seedOfCanonical (canonicalGenerationRequestForIdentity (request));
}

juce::String deterministicGenerationFingerprint (const GenerationRequest& request, const juce::String& prefix)
{
    auto canonical = canonicalGenerationRequestForIdentity (request);
    if (canonical.seed <= 0)
        canonical.seed = seedOfCanonical (canonical);

    // The line feed separates the prefix from the JSON text.
    const auto text = toUtf8Bytes (prefix) + "\n" + textFormBytes (canonical);
    const auto laneA = fnv1a64 (text);
    // Same bytes, different start value; each lane gives 16 hex digits, and together they make the
    // 32-digit result.
    const auto laneB = fnv1a64 (text, fingerprintSecondLaneBasis);
    return juce::String (toHex16 (laneA) + toHex16 (laneB));
}
} // namespace tavo::melody
