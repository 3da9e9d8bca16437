#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace tavo::melody
{
// The source of the plug-in's own sessions, and the one a text without a
// "source" is read with (the sibling product's login).
inline constexpr const char* ownAccountSessionSource = "tavo-melody-account";
inline constexpr const char* siblingAccountSessionSource = "tavo-synth-auth-state";

// One login to the maker's account service, whatever it came from: the
// plug-in's own stored session, a session delivered by the device connect,
// the answer of a session check or a refresh, or the sibling product's login.
struct TavoAccountSession
{
    bool valid = false;     // the text it was read from was a JSON object
    bool activated = false; // the service reports the account activated for this device
    juce::String token;     // bearer access token
    juce::String refreshToken;
    juce::String refreshOperationId; // rotation id of a refresh started and not completed
    juce::String deviceCode;         // connect code the device was approved under
    juce::String aiTier;
    juce::String email;
    std::int64_t tokenExpiresAt = 0; // epoch milliseconds; 0 or less: no expiry
    bool quotaAvailable = false;
    std::int32_t quotaRemaining = 0;
    std::int32_t quotaTotal = 0;
    juce::String source;
    // Confirmed by the service (check, refresh or delivery) during the current
    // call. Never stored and never read from text.
    bool verified = false;

    // True when the session may supply the gateway credential at `nowMs`
    // (epoch milliseconds): valid, activated, a token, not expired, verified.
    bool isUsableForGateway (std::int64_t nowMs) const;
};

// Reads a session from JSON text. Never fails: text that is not a JSON object
// gives the default record (not valid, empty source). String members are
// trimmed; "tokenExpiresAt" and the quota counts count only when they are
// numbers; a missing or blank "source" reads as the sibling product's source.
TavoAccountSession parseTavoAccountSessionJson (const juce::String& text);

// The stored form of a session: one JSON object on one line with the keys
// "activated", "token", "refreshToken", "refreshOperationId", "deviceCode",
// "email", "aiTier", "tokenExpiresAt", "source" and "quota" (an object with
// "available", "remaining", "total", always written), in that order.
// `valid` and `verified` are never written.
juce::String storedTavoAccountSessionJson (const TavoAccountSession& session);
} // namespace tavo::melody
