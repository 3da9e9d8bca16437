// Starting a child inside a host the size DAWs are. Every keychain call,
// export folder opener and onboarding engine starts one, and a start that
// copied the host's page tables (a fork, even one the child execs at once)
// would cost time that grows with the host's memory and stall its audio
// thread meanwhile.
#include "benchmarks/support/BenchmarkTargets.h"
#include "melody/common/ProcessSpawn.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstring>

#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>

extern char** environ;

namespace
{
using namespace tavo::melody;

// Private memory of this process, every page of it written (4 KiB pages, as
// a host's many small allocations are).
class TouchedMemory
{
public:
    explicit TouchedMemory (std::size_t bytes) : size (bytes)
    {
        void* mapped = mmap (nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            return;
        base = mapped;
        madvise (base, size, MADV_NOHUGEPAGE);
        std::memset (base, 1, size);
    }

    ~TouchedMemory()
    {
        if (base != nullptr)
            munmap (base, size);
    }

    TouchedMemory (const TouchedMemory&) = delete;
    TouchedMemory& operator= (const TouchedMemory&) = delete;

    bool isReady() const { return base != nullptr; }

private:
    std::size_t size = 0;
    void* base = nullptr;
};

bool runTrueWithPosixSpawn()
{
    char program[] = "/bin/true";
    char* argv[] = { program, nullptr };
    pid_t pid = -1;
    if (posix_spawn (&pid, program, nullptr, nullptr, argv, environ) != 0)
        return false;
    int status = 0;
    while (waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

// Start and run of /bin/true through the bounded run, against posix_spawn and
// waitpid in the same run, with 1 GiB of this process's memory touched.
// Target: at most twice posix_spawn's time (a start that copied the page tables
// was 54 times slower here).
void BM_ChildStartInALargeHost (benchmark::State& state)
{
    const TouchedMemory memory (std::size_t (1) << 30);
    if (! memory.isReady())
    {
        state.SkipWithError ("no 1 GiB to touch");
        return;
    }
    BoundedChildRun run;
    run.executable = "/bin/true";
    run.timeLimit = std::chrono::seconds (30);

    double oursMs = 0.0;
    double spawnMs = 0.0;
    bool allRan = true;
    for (auto _ : state)
    {
        oursMs += bench::millisecondsOf ([&] { allRan = runBoundedChild (run).succeeded() && allRan; });
        spawnMs += bench::millisecondsOf ([&] { allRan = runTrueWithPosixSpawn() && allRan; });
    }
    if (! allRan)
    {
        state.SkipWithError ("a run of /bin/true failed");
        return;
    }
    const double ratio = oursMs / spawnMs;
    state.counters["ms"] = oursMs / double (state.iterations());
    state.counters["posix_spawn_ms"] = spawnMs / double (state.iterations());
    state.counters["ratio_to_posix_spawn"] = ratio;
    if (ratio > 2.0)
        bench::failWithFigure (state, "starting a child costs more than twice posix_spawn's start", ratio, 2.0, "of posix_spawn");
}
BENCHMARK (BM_ChildStartInALargeHost)->Unit (benchmark::kMillisecond)->Iterations (200);
} // namespace
