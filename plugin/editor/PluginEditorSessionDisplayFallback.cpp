// Applies a gateway session status to the display (account button, generate
// button, host line, onboarding texts). The session check's own unit carries
// the full version with its status texts; this weak definition stands in for
// it in builds without that unit and gives way to it at link time.
#include "PluginEditor.h"

__attribute__ ((weak)) void
    TavoMelodyAudioProcessorEditor::applyAiSessionStatusForDisplay (const tavo::melody::AiGatewaySessionStatus& status)
{
    sessionReachable = status.ready;
    cloudAvailable = status.credentialConfigured || status.ready;
    accountSession = status.credentialSource == "tavo-account" || status.credentialSource == "tavo-melody-account";
    sessionSource = status.credentialSource;
    quotaAvailable = status.quotaAvailable;
    quotaRemaining = status.quotaRemaining;
    quotaTotal = status.quotaTotal;
    refreshUsageDisplay();
    sessionRefreshTicks = 0;
    refreshAccountButtonState();
    if (! generating)
        generateButton.setEnabled (cloudAvailable);
    updateHostContextLabel();
    refreshOnboardingContent();
    repaint();
}
