// Usage: tavo_account_session_helper <account origin> <own service> <sibling service>
// Loads the usable account session once, as the gateway configuration does,
// with the account service at the given origin and the store's keychain items
// under the given services, and prints "usable=<0|1> token=<token>".
// Exit code 0 when the session is usable. It lives next to the credential
// probe tool, where the probe client looks for it.
#include "melody/account/AccountSessionStore.h"
#include "melody/account/detail/AccountServiceHttpDetail.h"
#include "melody/account/detail/AccountSessionStoreDetail.h"

#include <iostream>

int main (int argc, char** argv)
{
    using namespace tavo::melody;

    if (argc != 4)
    {
        std::cerr << "usage: tavo_account_session_helper <account origin> <own service> <sibling service>\n";
        return 2;
    }

    detail::setAccountServiceOriginForTesting (juce::String::fromUTF8 (argv[1]));
    detail::setAccountSessionItemsForTesting (juce::String::fromUTF8 (argv[2]), juce::String::fromUTF8 (argv[3]));

    const auto now = juce::Time::currentTimeMillis();
    const auto session = loadUsableTavoAccountSession (now, {}, {});
    const auto usable = session.isUsableForGateway (now);

    std::cout << "usable=" << (usable ? 1 : 0) << " token=" << session.token << std::endl;
    return usable ? 0 : 1;
}
