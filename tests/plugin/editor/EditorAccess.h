#pragma once

#include "EditorTestSupport.h"

#include "plugin/PluginTestSupport.h"

#include "melody/common/Utf8.h"

#include <vector>

// Reaches the editor's members that the tests drive or inspect.
struct TavoMelodyAudioProcessorEditorTestAccess
{
    using Editor = TavoMelodyAudioProcessorEditor;

    static juce::ComboBox& selector (Editor& e, const char* which)
    {
        const std::pair<const char*, juce::ComboBox*> boxes[] = {
            { "modelTier", &e.modelTierSelector }, { "key", &e.keySelector }, { "scale", &e.scaleSelector },
            { "style", &e.styleSelector }, { "emotion", &e.emotionSelector }, { "role", &e.roleSelector },
            { "instrument", &e.instrumentSelector }, { "bars", &e.barsSelector }, { "density", &e.densitySelector },
            { "groove", &e.grooveSelector }, { "complexity", &e.complexitySelector }, { "variation", &e.variationSelector },
            { "operation", &e.operationSelector }, { "candidate", &e.candidateSelector },
        };
        for (const auto& [name, box] : boxes)
            if (juce::String (name) == which)
                return *box;
        return e.modelTierSelector;
    }


    static juce::String status (Editor& e) { return e.statusLabel.getText(); }
    // Pumps messages until the session check the constructor started has
    // answered (it runs on the gateway worker and may take a while on a
    // loaded machine); later statuses would otherwise be overwritten by it.
    static bool waitForFirstSessionCheck (Editor& e)
    {
        const auto checking = tavo::melody::utf8 ("正在检查云端引擎 · 生成暂不可用");
        return tavo::melody::test::pumpMessagesUntil ([&] { return status (e) != checking; }, std::chrono::seconds (20));
    }
    static juce::Label& statusLabel (Editor& e) { return e.statusLabel; }
    static juce::Label& hostLine (Editor& e) { return e.hostContextLabel; }
    static juce::TextEditor& prompt (Editor& e) { return e.promptEditor; }
    static bool onboardingVisible (Editor& e) { return e.onboardingVisible; }
    static const tavo::melody::MidiCandidateSession& candidates (Editor& e) { return e.candidateSession; }
    static tavo::melody::OwnedAsyncWorker& importWorker (Editor& e) { return e.importWorker; }
    static tavo::melody::OwnedAsyncWorker& gatewayWorker (Editor& e) { return e.gatewayWorker; }
    static void store (Editor& e) { e.storeCurrentUiStateToProcessor(); }

    static std::shared_ptr<std::atomic<bool>> pretendGenerationRuns (Editor& e)
    {
        e.generationCancelFlag = std::make_shared<std::atomic<bool>> (false);
        e.generating = true;
        e.generateButton.setButtonText (tavo::melody::utf8 ("停止生成"));
        e.generateButton.setEnabled (true);
        return e.generationCancelFlag;
    }

    // Account connect and onboarding.
    static auto& openLoginUrlHook (Editor& e) { return e.openLoginUrlHook; }
    static auto& connectStartHook (Editor& e) { return e.connectStartHook; }
    static auto& connectPollHook (Editor& e) { return e.connectPollHook; }
    static auto& signOutHook (Editor& e) { return e.signOutHook; }
    static auto& clearAiSessionHook (Editor& e) { return e.clearAiSessionHook; }
    static juce::String pendingConnectCode (Editor& e) { return e.pendingConnectCode; }
    static bool connectInFlight (Editor& e) { return e.connectTaskInFlight.load(); }
    static std::int64_t connectDeadlineMs (Editor& e) { return e.connectDeadlineMs; }
    static void setConnectDeadlineMs (Editor& e, std::int64_t ms) { e.connectDeadlineMs = ms; }
    static OnboardingBrowser* onboardingBrowser (Editor& e) { return e.onboardingBrowser.get(); }
    // Pumps messages until the page's engine shows its window in the editor;
    // false when the editor gave the engine up (it ended, or sent no window
    // within the start limit) and shows the first-run card in its place.
    static bool waitForEngineWindow (Editor& e)
    {
        const auto settled = [&e]
        {
            const auto* browser = onboardingBrowser (e);
            return browser == nullptr || browser->isShowingEngine();
        };
        return tavo::melody::test::pumpMessagesUntil (settled, realEngineStartLimit + std::chrono::seconds (5))
               && onboardingBrowser (e) != nullptr;
    }

    // How long the real engine may take to start in the tests: WebKit on a
    // loaded machine can take longer than the 10 s a producer's editor waits.
    static constexpr std::chrono::seconds realEngineStartLimit { 120 };

    // Editors opened from now on start the real web engine (WebKitGTK),
    // given realEngineStartLimit; false puts both back.
    static void useRealOnboardingEngine (bool use)
    {
        tavo::melody::detail::overrideOnboardingViewProgram (use ? juce::File (TAVO_ONBOARDING_VIEW) : juce::File());
        tavo::melody::detail::overrideOnboardingEngineStartLimit (use ? std::chrono::milliseconds (realEngineStartLimit)
                                                                      : std::chrono::milliseconds (0));
    }
    static juce::String onboardingPagePath (Editor& e) { return e.onboardingPagePath; }
    static void dropOnboardingBrowser (Editor& e) { e.dropOnboardingBrowser(); }

    static void clearEveryHook (Editor& e)
    {
        e.revealFileHook = nullptr;
        e.libraryLocationHook = nullptr;
        e.openFeedbackUrlHook = nullptr;
        e.openLoginUrlHook = nullptr;
        e.connectStartHook = nullptr;
        e.connectPollHook = nullptr;
        e.consentWriterHook = nullptr;
        e.clearAiSessionHook = nullptr;
        e.signOutHook = nullptr;
    }
    static void setFeedbackHook (Editor& e, std::function<void (const juce::String&)> hook) { e.openFeedbackUrlHook = std::move (hook); }
    static void setRevealHook (Editor& e, std::function<void (const juce::File&)> hook) { e.revealFileHook = std::move (hook); }
    static void setLibraryHook (Editor& e, std::function<tavo::melody::DawBrowserLibraryLocation()> hook) { e.libraryLocationHook = std::move (hook); }
    static void setConsentHook (Editor& e, std::function<bool (bool)> hook) { e.consentWriterHook = std::move (hook); }
    static const void* telemetryRecord (Editor& e) { return e.telemetryLifecycle.get(); }
    static void setAccountSession (Editor& e, bool signedIn) { e.accountSession = signedIn; }
    static bool usageSessionAnnounced (Editor& e) { return e.telemetryLifecycle->sessionStarted.load(); }
    static void forgetUsageSessionAnnouncement (Editor& e) { e.telemetryLifecycle->sessionStarted = false; }

    static juce::Rectangle<int> stageArea (Editor& e) { return e.stageArea; }
    static const std::vector<tavo::melody::PreviewNote>& previewNotes (Editor& e) { return e.stagePreview.notes; }
    static void dismissOnboarding (Editor& e) { e.dismissOnboardingForCreativeWorkbench(); }

    // Generation and the session display.
    static void setSessionCheck (Editor& e, std::function<tavo::melody::AiGatewaySessionStatus (std::stop_token)> check) { e.sessionCheckHook = std::move (check); }
    static void setMidiFileReader (Editor& e, std::function<tavo::melody::MidiFileImportResult (const juce::File&)> reader) { e.midiFileReaderHook = std::move (reader); }
    static void setGatewayConfigLoader (Editor& e, std::function<tavo::melody::AiGatewayConfig (std::stop_token)> loader) { e.gatewayConfigLoaderHook = std::move (loader); }
};
