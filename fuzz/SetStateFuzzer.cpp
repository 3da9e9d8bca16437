// Feeds arbitrary bytes to the processor's state restore, as a host does with
// a project it reads. Besides memory errors (AddressSanitizer), hangs and
// runaway memory (libFuzzer's -timeout and -rss_limit_mb), it checks that
// what a restore accepted saves into a block that a fresh processor accepts.
#include "PluginProcessor.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace
{
std::uint64_t restoreRevisionOf (const TavoMelodyAudioProcessor& processor)
{
    TavoMelodyUiState settings;
    tavo::melody::MidiCandidateSession session;
    return processor.getSessionSnapshot (settings, session);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > (std::size_t) std::numeric_limits<int>::max())
        return 0;

    TavoMelodyAudioProcessor processor;
    processor.setStateInformation (data, (int) size);
    if (restoreRevisionOf (processor) == 0)
        return 0;

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    TavoMelodyAudioProcessor fresh;
    fresh.setStateInformation (saved.getData(), (int) saved.getSize());
    if (restoreRevisionOf (fresh) != 1)
        std::abort();   // a restored session saved a block that cannot be restored
    return 0;
}
