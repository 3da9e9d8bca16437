#pragma once

#include "support/GatewayTestServer.h"

#include <juce_core/juce_core.h>

#include <string>

namespace tavo::melody::test
{
// The loopback HTTP double in the role of the account service: while it
// lives, the account unit sends every request to it (through the account
// origin's test setter, given as "http://127.0.0.1:<port>/" so the trailing
// "/" is dropped as for any origin) and to the compiled-in origin again
// afterwards. One at a time.
class AccountServiceTestServer : public GatewayTestServer
{
public:
    AccountServiceTestServer();
    ~AccountServiceTestServer();

    // A double on a fixed port that leaves the origin alone: for a build whose
    // compiled-in origin is this loopback port.
    struct AtCompiledInOrigin
    {
        int port = 0;
    };
    explicit AccountServiceTestServer (AtCompiledInOrigin where);

    // Queues a JSON answer that only a request to `path` takes.
    void answerOn (const std::string& path, int status, std::string body);
    void answerOn (const std::string& path, ScriptedHttpAnswer answer);

    // The body of the recorded request `index` as JSON (void when it is not).
    juce::var requestJson (std::size_t index) const;

private:
    bool ownsOrigin = true;
};
} // namespace tavo::melody::test
