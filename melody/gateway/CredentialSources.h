#pragma once

#include "melody/account/AccountSession.h"

#include <juce_core/juce_core.h>

// Where a session check says the gateway credential comes from: the
// `credentialSource` of an AiGatewaySessionStatus. The plug-in's own account
// session is `ownAccountSessionSource` ("tavo-melody-account").
namespace tavo::melody
{
inline constexpr const char* missingCredentialSource = "missing";
inline constexpr const char* missingWithKeychainMetadataSource = "missing (keychain metadata present)";
inline constexpr const char* siblingAccountCredentialSource = "tavo-account";   // the sibling product's login
inline constexpr const char* environmentCredentialSource = "environment";
inline constexpr const char* keychainCredentialSource = "keychain";
inline constexpr const char* configFileCredentialSource = "config-file";
inline constexpr const char* unknownCredentialSource = "unknown";

// No credential: the source, trimmed, begins with "missing" in any case
// ("missing", "missing (keychain metadata present)").
bool isMissingCredentialSource (const juce::String& source);

// Exactly "tavo-account": an account session the sibling product manages.
bool isSiblingAccountCredentialSource (const juce::String& source);

// Exactly "tavo-melody-account": the plug-in's own account session.
bool isOwnAccountCredentialSource (const juce::String& source);

// Either account session (exact comparisons of the untrimmed text).
bool isAccountCredentialSource (const juce::String& source);
} // namespace tavo::melody
