// Feeds arbitrary bytes to the replay cache as the file of an entry, and what
// the cache hands back to the answer handling, as a replayed generation does.
#include "FuzzText.h"
#include "melody/gateway/AnswerHandling.h"
#include "melody/gateway/detail/ReplayCacheDetail.h"

#include <cstdlib>

namespace
{
using namespace tavo::melody;

constexpr std::int64_t nowMs = 1700000000000;

// One folder per fuzzing process, removed when it ends.
struct TemporaryFolder
{
    TemporaryFolder() { folder.createDirectory(); }
    ~TemporaryFolder() { folder.deleteRecursively(); }
    const juce::File folder = juce::File::createTempFile ("tavo-replay-fuzz");
};

const juce::File& cacheFolder()
{
    static const TemporaryFolder temporary;
    return temporary.folder;
}

juce::String entryFingerprint()
{
    return juce::String::repeatedString ("0123456789abcdef", 4);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const auto name = entryFingerprint();
    const auto file = cacheFolder().getChildFile (name + ".json");
    if (! file.replaceWithData (data, size))
        std::abort();

    const auto replayed = detail::loadReplayCacheEntryIn (cacheFolder(), name, nowMs);
    if (! replayed)
        return 0;

    GenerationRequest request;
    request.requestId = "tavo-melody-1700000000123";
    request.operation = "generate_from_scratch";
    request.outputSpec.bars = 8;
    const auto result = resultFromSuccessfulGatewayResponse (*replayed, AiModelTier::Lumo, request, 1, true);
    if (result.ok == result.candidates.candidates.empty())
        std::abort();
    return 0;
}
