#pragma once

#include "melody/account/AccountSession.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <stop_token>

namespace tavo::melody
{
// Outcome of registering this device for a browser sign-in.
struct MelodyConnectStartResult
{
    bool ok = false;       // registered, and the login URL is set
    juce::String pollKey;  // device code, LF, device secret: hand it to every poll
    juce::String loginUrl; // the page on which the user approves the device
    juce::String error;    // why the registration failed (English)
    std::int32_t expiresIn = 0; // the service's "expiresIn" for the code, as sent
};

// Outcome of one poll of a registered device.
struct MelodyConnectPollResult
{
    bool keepPolling = false;    // not decided yet: poll again later
    bool activated = false;      // approved; the session was delivered and acknowledged
    bool transientError = false; // this poll failed for a reason that may pass
    TavoAccountSession session;  // the delivered session, only when activated
    juce::String message;        // error text; empty while waiting and on success
};

// Registers the device with the account service. Blocks for one call; a stop
// request aborts the transfer (which then reports as a failed registration).
MelodyConnectStartResult startMelodyConnect (std::stop_token stop);

// Asks whether the device was approved. Blocks for one call, or two when a
// session is delivered with a nonce to acknowledge. A delivered session is
// the plug-in's own (source "tavo-melody-account") and verified; storing it
// is the caller's business.
MelodyConnectPollResult pollMelodyConnect (const juce::String& pollKey, std::stop_token stop);
} // namespace tavo::melody
