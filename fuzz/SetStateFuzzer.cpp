// Feeds arbitrary bytes to the processor's state restore, as a host does with
// a project it reads. Besides memory errors (AddressSanitizer), hangs and
// runaway memory (libFuzzer's -timeout and -rss_limit_mb), it checks that
// what a restore accepted saves into a block that a fresh processor accepts,
// and that saving is then a fixed point: the session restored from that block
// equals the one it was saved from, and saving it again writes the same bytes.
#include "PluginProcessor.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace
{
struct Snapshot
{
    std::uint64_t revision = 0;
    TavoMelodyUiState settings;
    tavo::melody::MidiCandidateSession session;
};

Snapshot snapshotOf (const TavoMelodyAudioProcessor& processor)
{
    Snapshot snapshot;
    snapshot.revision = processor.getSessionSnapshot (snapshot.settings, snapshot.session);
    return snapshot;
}

juce::MemoryBlock savedStateOf (TavoMelodyAudioProcessor& processor)
{
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    return saved;
}

bool sameClip (const juce::MidiBuffer& a, const juce::MidiBuffer& b)
{
    if (a.getNumEvents() != b.getNumEvents())
        return false;
    auto other = b.begin();
    for (const auto event : a)
    {
        const auto theirs = *other++;
        if (event.samplePosition != theirs.samplePosition || event.numBytes != theirs.numBytes
            || std::memcmp (event.data, theirs.data, (std::size_t) event.numBytes) != 0)
            return false;
    }
    return true;
}

bool sameClips (const tavo::melody::MidiCandidateSession& a, const tavo::melody::MidiCandidateSession& b)
{
    if (a.candidates.size() != b.candidates.size() || a.selectedIndex != b.selectedIndex)
        return false;
    for (std::size_t i = 0; i < a.candidates.size(); ++i)
        if (! sameClip (a.candidates[i].midi, b.candidates[i].midi) || a.candidates[i].id != b.candidates[i].id)
            return false;
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > (std::size_t) std::numeric_limits<int>::max())
        return 0;

    TavoMelodyAudioProcessor processor;
    processor.setStateInformation (data, (int) size);
    if (snapshotOf (processor).revision == 0)
        return 0;

    const auto saved = savedStateOf (processor);
    TavoMelodyAudioProcessor fresh;
    fresh.setStateInformation (saved.getData(), (int) saved.getSize());
    if (snapshotOf (fresh).revision != 1)
        std::abort();   // a restored session saved a block that cannot be restored

    // From the first save on nothing changes.
    const auto again = savedStateOf (fresh);
    TavoMelodyAudioProcessor third;
    third.setStateInformation (again.getData(), (int) again.getSize());
    const auto restoredOnce = snapshotOf (fresh);
    const auto restoredTwice = snapshotOf (third);
    if (restoredTwice.revision != 1 || ! sameClips (restoredOnce.session, restoredTwice.session))
        std::abort();   // restoring what was saved gave another session
    if (savedStateOf (third) != again)
        std::abort();   // saving a restored session again wrote other bytes
    return 0;
}
