#include "melody/telemetry/TavoStructuredLog.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
// One log shared by all benchmark threads, in a scratch folder, with the
// real 1 MiB rotation size: every line opens, appends and closes the events
// file and now and then rotates it.
struct SharedLog
{
    juce::File folder;
    std::unique_ptr<tavo::melody::TavoStructuredLog> log;

    SharedLog()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("tavo-log-benchmark-" + juce::Uuid().toString()))
    {
        log = std::make_unique<tavo::melody::TavoStructuredLog> (
            tavo::melody::TavoStructuredLogOptions { folder, 1048576, "0.1.0" });
    }

    ~SharedLog()
    {
        log.reset();
        folder.deleteRecursively();
    }
};

std::unique_ptr<SharedLog> shared;

// Lines per second (items_per_second, wall clock) written by 1 or 8 threads
// into one log: a typical "generation_succeeded" line of about 250 bytes.
void BM_StructuredLogRecord (benchmark::State& state)
{
    if (state.thread_index() == 0)
        shared = std::make_unique<SharedLog>();

    tavo::melody::TavoStructuredLogData data;
    data.requestId = "6f1c2d0e-3a4b-4c5d-8e9f-0a1b2c3d4e5f";
    data.operation = "generate_from_scratch";
    data.modelTier = "Vantor";
    data.candidateCount = 3;
    data.durationMs = 18250;
    data.outputBars = 8;

    for (auto _ : state)
        shared->log->record ("generation_succeeded", data);

    state.SetItemsProcessed (state.iterations());

    if (state.thread_index() == 0)
        shared.reset();
}
} // namespace

BENCHMARK (BM_StructuredLogRecord)->Threads (1)->Threads (8)->UseRealTime();
