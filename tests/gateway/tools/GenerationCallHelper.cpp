// Usage: tavo_generation_call_helper <gateway base URL>
// Runs one generation of the shared lead request against the gateway (the
// replay cache folder comes from the environment) and prints
// "ok=<0|1> replay=<0|1>". Exit code 0 when the generation succeeded.
#include "gateway/GenerationCallFixtures.h"
#include "melody/gateway/GenerationCall.h"

#include <iostream>

int main (int argc, char** argv)
{
    using namespace tavo::melody;

    if (argc != 2)
    {
        std::cerr << "usage: tavo_generation_call_helper <gateway base URL>\n";
        return 2;
    }

    const auto result = generateCandidatesViaGateway (test::gatewayConfigFor (argv[1]), AiModelTier::Vantor,
                                                      test::leadGenerationRequest(), {}, nullptr);
    const auto replayed = result.ok && ! result.candidates.candidates.empty()
                          && result.candidates.candidates.front().generation.replayCacheHit;

    std::cout << "ok=" << (result.ok ? 1 : 0) << " replay=" << (replayed ? 1 : 0) << std::endl;
    if (! result.ok)
        std::cerr << result.message.toStdString() << "\n";
    return result.ok ? 0 : 1;
}
