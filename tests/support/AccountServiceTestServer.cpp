/*
 * Plays the account service on a loopback port. The default constructor sends the account origin
 * to this server's base URL with a trailing slash, and its destructor clears the setting again.
 * The compiled-in-origin constructor sets ownsOrigin false, so construction and destruction leave
 * the origin untouched. Queued answers are filtered by path, and recorded request bodies are read
 * back as JSON.
 */
#include "support/AccountServiceTestServer.h"

#include "melody/account/detail/AccountServiceHttpDetail.h"

namespace tavo::melody::test
{
AccountServiceTestServer::AccountServiceTestServer()
{
    detail::setAccountServiceOriginForTesting (juce::String (baseUrl() + "/"));
}

AccountServiceTestServer::AccountServiceTestServer (AtCompiledInOrigin where)
    : GatewayTestServer (where.port), ownsOrigin (false)
{
}

AccountServiceTestServer::~AccountServiceTestServer()
{
    if (ownsOrigin)
        detail::setAccountServiceOriginForTesting ({});
}

void AccountServiceTestServer::answerOn (const std::string& path, int status, std::string body)
{
    answerOn (path, ScriptedHttpAnswer::json (status, std::move (body)));
}

void AccountServiceTestServer::answerOn (const std::string& path, ScriptedHttpAnswer answer)
{
    answer.pathFilter = path;
    enqueue (std::move (answer));
}

juce::var AccountServiceTestServer::requestJson (std::size_t index) const
{
    const auto all = requests();

    // An out-of-range index returns a void var instead of failing.
    if (index >= all.size())
        return {};

    return juce::JSON::parse (juce::String::fromUTF8 (all[index].body.data(), static_cast<int> (all[index].body.size())));
}
} // namespace tavo::melody::test
