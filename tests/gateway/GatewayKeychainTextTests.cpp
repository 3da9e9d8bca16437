// A gateway key item whose bytes are not UTF-8 (a Latin-1 "é" stored by some
// other program, say) is no credential: nothing of it, and nothing found past
// it in memory, is ever sent as a bearer token.

#include "GatewayHome.h"

#include "melody/gateway/GatewaySessionCheck.h"

#include <gtest/gtest.h>

namespace tavo::melody
{
namespace
{
using test::GatewayHome;
using test::GatewayTestServer;
using test::ScriptedHttpAnswer;

class GatewayKeychainText : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TAVO_NEEDS_SECRET_SERVICE();
        gateway.setFallbackAnswer (ScriptedHttpAnswer::json (200, R"({"data": []})"));
        home.writeConfig (R"({"keychainService": ")" + service + R"(", "keychainAccount": "Gateway Account", "baseUrl": ")"
                          + gateway.baseUrl() + "\"}");
    }

    void TearDown() override
    {
        if (! test::secretServiceSkipReason())
            test::removeItem (service, "Gateway Account");
    }

    GatewayHome home;
    std::string service = test::testServiceName (".gateway");
    GatewayTestServer gateway;
};

TEST_F (GatewayKeychainText, KeyThatIsNotUtf8IsNoCredentialAndNothingIsSent)
{
    // Lone lead bytes that JUCE 7 decodes as a blank (trim() then reads past
    // the end of the text), an overlong pair and a stray continuation byte.
    const std::string keys[] = { "\xe9", "key\xe9", "\xc9", "\xed ", "a\xc0\x80", "\xa2tok" };
    for (const auto& key : keys)
    {
        SCOPED_TRACE (testing::PrintToString (key));
        test::storeItem (service, "Gateway Account", key);   // through the tool, from a pipe
        for (int round = 0; round < 5; ++round)
        {
            const auto status = verifyAiGatewaySession ({}, {}, {});
            EXPECT_FALSE (status.credentialConfigured);
            EXPECT_EQ (status.credentialSource, "missing (keychain metadata present)");
            EXPECT_EQ (status.httpStatus, 0);
        }
        EXPECT_EQ (gateway.requestCount(), 0u);
    }

    // The same item holding a well-formed key is sent as it is.
    test::storeItem (service, "Gateway Account", "caf\xc3\xa9-key");
    EXPECT_TRUE (verifyAiGatewaySession ({}, {}, {}).ready);
    ASSERT_EQ (gateway.requestCount(), 1u);
    EXPECT_EQ (gateway.requests()[0].header ("Authorization"), "Bearer caf\xc3\xa9-key");
}
} // namespace
} // namespace tavo::melody
