// The gateway client's own costs. Targets:
// - a replay-cache hit (replay lock taken, entry read and checked) of a
//   realistic answer (8 candidates of 256 notes in a chat envelope): under 10 ms;
// - a hit of the largest entry the cache keeps (an 8 MiB answer): under 250 ms;
// - pruning a full folder (129 entries down to 128): under 5 ms;
// - an 8 MiB answer over loopback through the libcurl transport: under 200 ms.
// Also measured, without a target of its own: a whole generation answered
// from the cache (the hit plus answer handling of the realistic answer).
#include "gateway/GenerationCallFixtures.h"
#include "melody/gateway/GatewayTransport.h"
#include "melody/gateway/ReplayCache.h"
#include "melody/gateway/detail/GenerationCallDetail.h"
#include "melody/gateway/detail/ReplayCacheDetail.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace
{
using namespace tavo::melody;

// A fixed time given to every save, load and entry-text call, so results do not depend on the wall
// clock.
constexpr std::int64_t benchmarkNow = 1718000000000;

// A folder below the temporary folder, removed afterwards.
struct ScratchFolder
{
    // The random suffix gives each run and each benchmark a folder of its own.
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("tavo-gateway-bench-" + juce::Uuid().toString());
    ~ScratchFolder() { folder.deleteRecursively(); }
};

// Writes one entry into a scratch folder, then on each iteration takes the request lock and reads
// the entry back, as a cache hit does.
void replayHit (benchmark::State& state, const juce::String& answer)
{
    ScratchFolder scratch;
    // A fresh identity on each call, so the fingerprint cannot match any entry left behind by
    // another run.
    const auto fingerprint = replayCacheFingerprint ("benchmark identity " + juce::Uuid().toString());
    if (! detail::saveReplayCacheEntryIn ({ scratch.folder, true }, fingerprint, answer, benchmarkNow))
    {
        state.SkipWithError ("entry not written");
        return;
    }

    // The request lock's file lives in the cache folder: the scratch one.
    ::setenv ("TAVO_MELODY_AI_REPLAY_CACHE_DIR", scratch.folder.getFullPathName().toRawUTF8(), 1);
    for (auto _ : state)
    {
        ScopedReplayRequestLock lock (fingerprint);
        // The entry is read only after the lock is acquired; a failed acquire leaves loaded empty,
        // so it is flagged like a failed read.
        auto loaded = lock.acquire (1000, nullptr) ? detail::loadReplayCacheEntryIn (scratch.folder, fingerprint, benchmarkNow)
                                                   : std::nullopt;
        if (! loaded)
            state.SkipWithError ("entry not read");
        benchmark::DoNotOptimize (loaded);
    }

    ::unsetenv ("TAVO_MELODY_AI_REPLAY_CACHE_DIR");
    // Records the answer size, so the realistic and padded runs can be compared by their bytes.
    state.counters["answerBytes"] = static_cast<double> (answer.getNumBytesAsUTF8());
}

// 8 candidates of 256 melodic notes (16 bars) in a chat envelope.
juce::String realisticAnswer()
{
    std::vector<juce::var> candidates;
    for (int c = 0; c < 8; ++c)
        candidates.push_back (test::answerCandidate (test::melodicNotes (256, 55 + c), { { "id", "candidate-" + juce::String (c) } }));
    // Serialized twice: the candidates document becomes a string inside the chat envelope, and
    // then the envelope itself is serialized.
    return test::compactJson (test::chatEnvelope (test::compactJson (test::candidatesDocument (std::move (candidates)))));
}

void BM_ReplayHitRealisticAnswer (benchmark::State& state)
{
    replayHit (state, realisticAnswer());
}
BENCHMARK (BM_ReplayHitRealisticAnswer)->Unit (benchmark::kMillisecond);

// The first call goes through a transport that answers 200 and so fills the cache. Every timed
// call then uses a transport that returns no usable answer, so success with replayCacheHit set
// shows the cache served the result.
void BM_GenerationServedFromCache (benchmark::State& state)
{
    ScratchFolder scratch;
    ::setenv ("TAVO_MELODY_AI_REPLAY_CACHE_DIR", scratch.folder.getFullPathName().toRawUTF8(), 1);
    ::unsetenv ("TAVO_MELODY_DISABLE_AI_REPLAY_CACHE");

    // Neither transport below reads the request, so they never contact this address.
    const auto config = test::gatewayConfigFor ("http://127.0.0.1:9");
    auto request = test::leadGenerationRequest();
    // Sixteen bars, to match the 256 notes per candidate in the realistic answer.
    request.outputSpec.bars = 16;
    const auto answer = realisticAnswer();
    const AiGatewayTransport gateway = [&answer] (const AiGatewayHttpRequest&) { return AiGatewayHttpResult { 200, answer, false }; };

    if (! generateCandidatesViaGateway (config, AiModelTier::Lumo, request, gateway, nullptr).ok)
        state.SkipWithError ("first generation failed");

    // Status 0 with a non-JSON body, so a timed call that reached this transport would not return
    // the cached candidates.
    const AiGatewayTransport unreachable = [] (const AiGatewayHttpRequest&) { return AiGatewayHttpResult { 0, "not expected", true }; };
    for (auto _ : state)
    {
        const auto result = generateCandidatesViaGateway (config, AiModelTier::Lumo, request, unreachable, nullptr);
        if (! result.ok || ! result.candidates.candidates.front().generation.replayCacheHit)
            state.SkipWithError ("not served from the cache");
    }

    ::unsetenv ("TAVO_MELODY_AI_REPLAY_CACHE_DIR");
}
BENCHMARK (BM_GenerationServedFromCache)->Unit (benchmark::kMillisecond);

void BM_ReplayHitLargestAnswer (benchmark::State& state)
{
    // A real answer padded to the largest entry the cache writes: the answer
    // at most 8 MiB and the entry, escapes included, within its read limit.
    const auto answer = realisticAnswer();
    // Builds an entry with an empty fingerprint and subtracts the answer's size, which gives the
    // bytes the entry adds around the answer, escapes included.
    const auto escapeOverhead = static_cast<std::int64_t> (detail::replayCacheEntryText ("", answer, benchmarkNow).size())
                                - static_cast<std::int64_t> (answer.getNumBytesAsUTF8());
    // The smaller of the response cap and the file read limit less that overhead and a 64-byte
    // margin. The padding character 'r' needs no escaping, so the overhead stays the same after
    // padding.
    const auto target = std::min<std::int64_t> (static_cast<std::int64_t> (maxReplayCacheResponseBytes),
                                                 maxReplayCacheEntryFileBytes - escapeOverhead - 64);
    const auto padding = static_cast<int> (target - static_cast<std::int64_t> (answer.getNumBytesAsUTF8()));
    replayHit (state, answer + juce::String::repeatedString ("r", padding));
}
BENCHMARK (BM_ReplayHitLargestAnswer)->Unit (benchmark::kMillisecond)->Iterations (10);

void BM_PruneFullFolder (benchmark::State& state)
{
    ScratchFolder scratch;
    // Fills the folder to maxReplayCacheFiles entries; the extra file added on each iteration
    // pushes it one over.
    for (int i = 0; i < maxReplayCacheFiles; ++i)
        detail::saveReplayCacheEntryIn ({ scratch.folder, true }, replayCacheFingerprint (juce::String (i)),
                                        juce::String (test::usableGatewayAnswer()), benchmarkNow);

    for (auto _ : state)
    {
        // Creating the extra file is left out of the timing, so only the prune is measured.
        state.PauseTiming();
        const auto extra = scratch.folder.getChildFile (replayCacheFingerprint ("extra") + ".json");
        extra.replaceWithText ("{}");
        // A modification time 1,000 ms after the epoch makes the extra file older than every saved
        // entry, so it is the one that has to go.
        extra.setLastModificationTime (juce::Time (1000));
        state.ResumeTiming();

        // Also given the total-bytes cap, so pruning works under both of its limits.
        detail::pruneReplayCache (scratch.folder, maxReplayCacheFiles, maxReplayCacheTotalBytes);

        if (extra.exists())
            state.SkipWithError ("oldest entry not pruned");
    }
}
BENCHMARK (BM_PruneFullFolder)->Unit (benchmark::kMillisecond);

// A one-connection-at-a-time HTTP responder on 127.0.0.1 that answers every
// request with the same body.
class LoopbackResponder
{
public:
    explicit LoopbackResponder (std::string bodyToSend) : body (std::move (bodyToSend))
    {
        // Port 0 is left in the zeroed address, so bind takes a free port; getsockname then reads
        // back the port it got.
        listener = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t size = sizeof (address);
        ::bind (listener, reinterpret_cast<sockaddr*> (&address), size);
        ::listen (listener, 4);
        ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &size);
        port = ntohs (address.sin_port);
        // The thread starts only once the port is known, so url() is valid as soon as construction
        // returns.
        thread = std::thread ([this] { serve(); });
    }

    ~LoopbackResponder()
    {
        // Setting the flag and shutting the listener down wakes a blocked accept; it returns an
        // error and serve exits, so join cannot hang.
        stopping = true;
        ::shutdown (listener, SHUT_RDWR);
        ::close (listener);
        thread.join();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string (port) + "/v1/chat/completions"; }

private:
    void serve()
    {
        while (! stopping)
        {
            // One connection is handled fully before the next accept, so responses never run in
            // parallel.
            const auto connection = ::accept (listener, nullptr, nullptr);
            if (connection < 0)
                return;

            // Reads only up to the blank line that ends the headers; any request body is not read.
            readRequestHead (connection);
            // Content-Length together with Connection: close tells the client where the body ends
            // and that the socket will not be reused.
            const auto head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
                              + std::to_string (body.size()) + "\r\n\r\n";
            sendAll (connection, head);
            sendAll (connection, body);
            ::close (connection);
        }
    }

    static void readRequestHead (int connection)
    {
        std::string received;
        char buffer[4096];
        while (received.find ("\r\n\r\n") == std::string::npos)
        {
            const auto count = ::recv (connection, buffer, sizeof (buffer), 0);
            if (count <= 0)
                return;
            received.append (buffer, static_cast<std::size_t> (count));
        }
    }

    static void sendAll (int connection, const std::string& bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size())
        {
            // MSG_NOSIGNAL makes a peer that has gone away return an error rather than raising
            // SIGPIPE in the benchmark process.
            const auto count = ::send (connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (count <= 0)
                return;
            sent += static_cast<std::size_t> (count);
        }
    }

    std::string body;
    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping { false };
    std::thread thread;
};

void BM_LoopbackDownload8MiB (benchmark::State& state)
{
    ::setenv ("NO_PROXY", "127.0.0.1", 1);
    // The body is exactly the response cap, so the check below fails unless every byte arrives.
    LoopbackResponder responder (std::string (maxGatewayResponseBytes, 'a'));

    AiGatewayHttpRequest request;
    request.url = responder.url();
    request.timeoutMs = 30000;

    for (auto _ : state)
    {
        const auto result = performWithCurl (request, false);
        if (result.failed || static_cast<std::size_t> (result.text.getNumBytesAsUTF8()) != maxGatewayResponseBytes)
            state.SkipWithError ("download failed");
    }
}
BENCHMARK (BM_LoopbackDownload8MiB)->Unit (benchmark::kMillisecond);
} // namespace
