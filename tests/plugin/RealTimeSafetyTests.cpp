// processBlock on the audio thread: no allocation, no lock. Every allocation
// and release of the thread under test is counted (operator new and delete,
// and malloc and free where no sanitizer owns them), and the blocks run while
// another thread holds the processor's state lock.
#include "PluginTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <new>
#include <thread>

namespace
{
// Only a thread that sets this flag is counted, so allocations by the test framework, the lock
// holder or any other thread never reach the count.
thread_local bool countingThisThread = false;
// Relaxed increments are enough because the counter is read only after the counting thread has
// been joined, and the join orders its writes before that read.
std::atomic<long> allocationsCounted { 0 };

// Releases also come through here, so the counter is a number of allocator calls of either kind.
// Only the difference between zero and non-zero matters.
void noteAllocation() noexcept
{
    if (countingThisThread)
        allocationsCounted.fetch_add (1, std::memory_order_relaxed);
}

// A zero-byte request is turned into one byte because malloc (0) may return null, and a null
// result here would be reported as bad_alloc. Where the malloc override further down is compiled
// in, std::malloc reaches it, so one operator new is counted twice.
void* allocate (std::size_t size)
{
    noteAllocation();
    if (auto* memory = std::malloc (size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

// posix_memalign needs an alignment that is a power of two and a multiple of sizeof (void*). The
// max with sizeof (void*) lifts smaller requests to that. A zero size asks for one alignment's
// worth of bytes.
void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    noteAllocation();
    const auto align = std::max (sizeof (void*), (std::size_t) alignment);
    void* memory = nullptr;
    if (posix_memalign (&memory, align, size == 0 ? align : size) != 0)
        throw std::bad_alloc();
    return memory;
}

// Releasing null is not counted because freeing or deleting a null pointer does nothing.
void release (void* memory) noexcept
{
    if (memory != nullptr)
        noteAllocation();
    std::free (memory);
}
} // namespace

// These replace the global allocation functions for the whole test binary, and every form goes
// through allocate, allocateAligned or release. A processBlock that allocates through new
// therefore shows up in the count.
void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
// The nothrow forms turn the bad_alloc from allocate into a null return, as their noexcept
// contract requires.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
// This array form follows the same rule as the single-object nothrow form above it.
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }
// Every delete form, sized, aligned or both, ends in free. That also suits aligned blocks, because
// memory from posix_memalign is released with free.
void operator delete (void* memory) noexcept { release (memory); }
void operator delete[] (void* memory) noexcept { release (memory); }
void operator delete (void* memory, std::size_t) noexcept { release (memory); }
void operator delete[] (void* memory, std::size_t) noexcept { release (memory); }
void operator delete (void* memory, std::align_val_t) noexcept { release (memory); }
void operator delete[] (void* memory, std::align_val_t) noexcept { release (memory); }
void operator delete (void* memory, std::size_t, std::align_val_t) noexcept { release (memory); }
void operator delete[] (void* memory, std::size_t, std::align_val_t) noexcept { release (memory); }

#if ! defined (__SANITIZE_ADDRESS__) && ! defined (__SANITIZE_THREAD__)
// JUCE's own buffers use malloc directly: count those too, through glibc's
// allocator.
extern "C"
{
// These C library entry points reach the real allocator, so the overrides below can count without
// calling themselves recursively.
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void __libc_free (void*);

// This catches code that calls malloc directly and never passes through operator new.
void* malloc (std::size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size)
{
    noteAllocation();
    return __libc_calloc (count, size);
}

// realloc counts once, whether it grows, moves or frees the block.
void* realloc (void* memory, std::size_t size)
{
    noteAllocation();
    return __libc_realloc (memory, size);
}

// Null is skipped here as in release, so free (nullptr) never changes the count.
void free (void* memory)
{
    if (memory != nullptr)
        noteAllocation();
    __libc_free (memory);
}
}
#endif

// The processor names this type a friend so that a test can hold its lock.
struct TavoMelodyAudioProcessorTestAccess
{
    // The returned reference lets a second thread take the same critical section that the
    // processor guards its state with.
    static juce::CriticalSection& stateLock (TavoMelodyAudioProcessor& processor) { return processor.stateLock; }
};

namespace tavo::melody::test
{
namespace
{
// Each read of the position raises the tempo by one, so every processBlock call sees a changed
// host tempo. Worked example: at 150 the next read returns 150 and stores 151, and the read after
// that returns 151 and wraps the stored tempo to 90.
class SteadyPlayHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature { 6, 8 });
        bpm = bpm > 150.0 ? 90.0 : bpm + 1.0;   // a change on every read
        return info;
    }

    // This is mutable because getPosition is const but must step the tempo on every read.
    mutable double bpm = 90.0;
};

// The four cases cover the processor with and without a play head, each both before and after
// prepareToPlay.
struct Case
{
    const char* name;
    bool withPlayHead;
    bool prepared;
};

TEST (ProcessorRealTime, BlocksOfEverySizeAllocateNothingAndTakeNoLock)
{
    // 4096 is both the block size given to prepareToPlay and the largest block size the loop below
    // runs.
    constexpr int maxBlock = 4096;
    for (const auto& testCase : { Case { "no play head, not prepared", false, false }, Case { "no play head, prepared", false, true },
                                  Case { "play head, not prepared", true, false }, Case { "play head, prepared", true, true } })
    {
        SCOPED_TRACE (testCase.name);
        TavoMelodyAudioProcessor processor;
        SteadyPlayHead playHead;
        if (testCase.withPlayHead)
            processor.setPlayHead (&playHead);
        // In the unprepared cases processBlock runs without prepareToPlay ever having been called,
        // and it must still neither allocate nor lock.
        if (testCase.prepared)
            processor.prepareToPlay (48000.0, maxBlock);

        // Every block below refers to this buffer's two channels through JUCE's referring
        // constructor, so none of them owns separate sample memory.
        juce::AudioBuffer<float> storage (2, maxBlock);
        juce::MidiBuffer midi;
        // A single note-on at sample 0 is passed with every block, and the last check expects the
        // MIDI buffer still to hold just that one event.
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);

        // Every buffer is built before the audio thread starts counting.
        std::vector<std::unique_ptr<juce::AudioBuffer<float>>> blocks;
        // The loop builds 4096 buffers of sizes 1 to 4096 up front, so their construction happens
        // outside the counted thread.
        for (int size = 1; size <= maxBlock; ++size)
            blocks.push_back (std::make_unique<juce::AudioBuffer<float>> (storage.getArrayOfWritePointers(), 2, size));

        std::promise<void> lockHeld;
        std::promise<void> audioDone;
        auto audioFinished = audioDone.get_future().share();

        // This thread holds the processor's state lock until the audio thread signals it is done,
        // or for at most 20 s. Any processBlock that tried to take the lock would block here.
        std::thread lockHolder ([&]
        {
            const juce::ScopedLock lock (TavoMelodyAudioProcessorTestAccess::stateLock (processor));
            lockHeld.set_value();
            audioFinished.wait_for (std::chrono::seconds (20));
        });
        // The audio thread starts only once the lock is held; otherwise processBlock could run
        // before the lock holder and pass without being tested against the lock.
        lockHeld.get_future().wait();

        // The count is reset after all set-up allocations, including both threads' captures, so
        // only processBlock's work remains.
        allocationsCounted = 0;
        std::thread audioThread ([&]
        {
            countingThisThread = true;
            for (auto& block : blocks)
                processor.processBlock (*block, midi);
            countingThisThread = false;
            audioDone.set_value();
        });

        // The 10 s bound is shorter than the holder's 20 s. A processBlock stuck on the lock
        // therefore times out while the lock is still held, and it finishes after the holder lets
        // go, so both joins still return.
        const auto finished = audioFinished.wait_for (std::chrono::seconds (10));
        EXPECT_EQ (finished, std::future_status::ready) << "processBlock waited for the state lock";
        audioThread.join();
        lockHolder.join();

        EXPECT_EQ (allocationsCounted.load(), 0);
        EXPECT_EQ (midi.getNumEvents(), 1);
        if (testCase.withPlayHead)
        {
            // Eight is the denominator that SteadyPlayHead reports, so the processor did read the
            // host position in these cases.
            EXPECT_EQ (processor.getHostTimeSigDenominator(), 8);
        }
        // playHead is declared after processor and is destroyed first, so the processor is
        // detached from it before that happens.
        processor.setPlayHead (nullptr);
    }
}

// This is a check on the counter itself: it shows that a zero in the test above means nothing was
// allocated, not that counting was off.
TEST (ProcessorRealTime, TheCountSeesAnAllocation)
{
    allocationsCounted = 0;
    std::thread ([]
    {
        countingThisThread = true;
        auto value = std::make_unique<int> (1);
        std::vector<int> values (8, *value);
        countingThisThread = false;
    }).join();
    // make_unique and the vector make at least two counted calls. Their releases, and the malloc
    // overrides where present, can raise the count further.
    EXPECT_GE (allocationsCounted.load(), 2);
}
} // namespace
} // namespace tavo::melody::test
