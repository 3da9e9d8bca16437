#pragma once

#include "workbench/CandidateSummaries.h"
#include "editor/OnboardingBrowser.h"
#include "workbench/SessionDisplay.h"
#include "workbench/StagePreview.h"
#include "editor/TavoLookAndFeel.h"

#include "PluginProcessor.h"

#include "melody/account/DeviceConnect.h"
#include "melody/gateway/CredentialSources.h"
#include "melody/gateway/GatewayConfig.h"
#include "melody/gateway/GatewaySessionCheck.h"
#include "melody/gateway/GenerateResult.h"
#include "melody/midi/DawLibraryLocation.h"
#include "melody/request/GenerationRequest.h"
#include "workbench/WorkbenchPitchKeys.h"
#include "melody/midi/MidiCandidate.h"
#include "melody/midi/MidiClipMetrics.h"
#include "melody/midi/MidiFileIO.h"
#include "melody/telemetry/OwnedAsyncWorker.h"
#include "melody/telemetry/TelemetryDelivery.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <utility>
#include <vector>

namespace tavo::melody::detail
{
struct EditorLayout;
}

// The workbench window: a fixed 1180 x 672 editor. It keeps a working copy of
// the processor's settings and candidates, writes it back only while the
// processor's restore revision still equals the one it last read, and re-reads
// the processor after a host restore. Network and import work runs on its two
// workers; results come back through the message thread with a safe pointer
// and the request id of their kind of work.
//
// Services of other parts of the plug-in reach the editor through the hooks
// below. An empty hook makes its operation unavailable, except that export
// then resolves the library folder itself and skips revealing the file.
class TavoMelodyAudioProcessorEditor : public juce::AudioProcessorEditor,
                                       public juce::FileDragAndDropTarget,
                                       public juce::DragAndDropContainer,
                                       public juce::Button::Listener,
                                       public juce::ComboBox::Listener,
                                       public juce::Timer,
                                       public juce::ChangeListener
{
public:
    explicit TavoMelodyAudioProcessorEditor (TavoMelodyAudioProcessor& owner);
    ~TavoMelodyAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    void buttonClicked (juce::Button*) override;
    void comboBoxChanged (juce::ComboBox*) override;
    void timerCallback() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    // One usage-statistics session, shared with the generation tasks.
    struct TelemetryLifecycle
    {
        std::atomic<bool> enabled { true };
        std::atomic<bool> sessionStarted { false };
        std::atomic<std::int64_t> startMs { 0 };
    };

    //==============================================================================
    // Settings and candidates between the controls and the processor.
    void applyUiStateFromProcessor();
    TavoMelodyUiState currentUiStateForProcessor() const;
    void storeCurrentUiStateToProcessor();
    void storeCurrentCandidateSessionToProcessor();

    // Controls, modes and operations.
    void applyModeSelection (int index);
    void rebuildOperationChoicesForMode (int mode, bool keepCurrentSelection);
    void updateModeRailState();
    void updateIntentControlVisibility();
    juce::String currentOperationId() const;
    void updatePianoFromKeyScale();
    void updatePianoButtonState();
    void refreshSeedButtonState();

    // Request building from the controls, the host's tempo and metre, the
    // selected candidate and the seed lock.
    tavo::melody::OutputSpec currentOutputSpec() const;
    tavo::melody::GenerationRequest buildCurrentGenerationRequest() const;

    // Candidate list presentation and generation.
    void startAiGeneration();
    // Completions of a generation task; dropped unless `requestId` is current.
    void applyGenerationResult (tavo::melody::AiGatewayGenerateResult result, std::uint64_t requestId);
    void applyMissingCredential (const tavo::melody::AiGatewaySessionStatus& status, std::uint64_t requestId);
    void updateCandidateBrowser();
    void refreshExportButtonState();
    void refreshUsageDisplay();
    void rebuildMidiPreviewCache();

    // Import and export.
    void showImportMidiChooser();
    void beginImportMidiFile (const juce::File& file);
    void exportSelectedCandidate();

    // Session, account and host line.
    void updateHostContextLabel();
    void refreshAiSessionStatusAsync();
    void applyAiSessionStatusForDisplay (const tavo::melody::AiGatewaySessionStatus& status);
    void refreshAccountButtonState();

    // Usage statistics.
    void refreshPrivacyButtonState();
    void postTelemetryEventsWithSession (std::vector<tavo::melody::TavoTelemetryEvent> events);

    // Onboarding.
    void setOnboardingVisible (bool visible);
    void refreshOnboardingContent();
    void showOnboarding();
    void beginFirstRunFromOnboarding();
    void dismissOnboardingForCreativeWorkbench();
    static const juce::String& loadOnboardingHtml();
    void handleOnboardingPageAction (const juce::String& url);

    // Account connect: the timer's step (every 250 ms tick).
    void stepAccountConnect();

    // What the connect tasks hand back to the message thread.
    struct ConnectPollOutcome
    {
        tavo::melody::MelodyConnectPollResult result;
        bool saved = false;
    };

    // What a MIDI import task hands back to the message thread.
    struct MidiImportOutcome;

    // The address of the hosted feedback form.
    static const juce::String& feedbackFormUrl();

private:
    friend struct TavoMelodyAudioProcessorEditorTestAccess;

    //==============================================================================
    // The steps of paint, the constructor, resized and setOnboardingVisible.
    // Painting: one function per card or area that reads the editor's own state.
    void paintSourceCard (juce::Graphics& g, juce::Rectangle<int> area, const tavo::melody::MidiCandidate* candidate) const;
    void paintCandidateStrip (juce::Graphics& g, juce::Rectangle<int> strip, int selected) const;
    void paintRequestCard (juce::Graphics& g, const tavo::melody::MidiCandidate* candidate) const;
    void paintCaptions (juce::Graphics& g) const;
    void paintPitchClassSummary (juce::Graphics& g) const;
    // Construction, in the constructor's order.
    void installWorkbenchLookAndFeel();
    void installServiceHooks();
    void createHeaderLabels();
    void createHeaderButtons();
    void createModeRail();
    void createSelectors();
    void createPromptEditor();
    void createStatusLine();
    void createClipButtons();
    void setUpCandidateSelector();
    void createPitchKeys();
    void createOnboardingComponents();
    void attachToProcessorState();
    void startSessionCheckAndTimer();
    // The thirteen selectors in member order, then the candidate selector.
    std::array<juce::ComboBox*, 14> comboBoxes();
    // Every button that has the editor as its listener (all but the keys).
    std::array<juce::Button*, 17> listenedButtons();
    // Layout, one area each, in the order `resized` places them.
    void placeHeaderAndToolbar (const tavo::melody::detail::EditorLayout& l);
    void placeModeRailAndStatusBar (const tavo::melody::detail::EditorLayout& l);
    void placeContextPanel (const tavo::melody::detail::EditorLayout& l);
    void placeStagePanel (const tavo::melody::detail::EditorLayout& l);
    void placeIntentPanel (juce::Rectangle<int> intentArea);
    void placeOnboardingComponents();
    // The onboarding page: shown at opening and after a host restore while
    // neither onboarding flag is set.
    void showOnboardingUnlessDone();
    void writeAndShowOnboardingPage();
    // The page's own components, back to front: the order in which showing
    // the page brings them to the front (the web view null when it does not
    // exist).
    std::array<juce::Component*, 7> onboardingPageComponents();
    std::vector<juce::Component*> listWorkbenchControls();

    void applyImportOutcome (const MidiImportOutcome& outcome);
    // What a session check that ended without a status shows: the session as
    // last known, unconfirmed (checked again on the timer while configured).
    void applyFailedSessionCheck();
    void paintMidiStage (juce::Graphics& g) const;
    void openFeedbackForm();
    void togglePrivacy();
    void accountButtonClicked();
    // What a click on the account button does, from the shown session: the
    // button's text and tooltip and the click both follow it.
    tavo::melody::AccountAction accountButtonAction() const;
    void signOutAccount();
    void startAccountConnect();
    void installAccountHooks();
    void createOnboardingBrowser();
    void dropOnboardingBrowser();
    void applyConnectStartResult (const tavo::melody::MelodyConnectStartResult& start);
    void applyConnectPollOutcome (const ConnectPollOutcome& outcome);
    void stopGeneration();
    // Leaves the generating state (telling the running request to stop when
    // asked): no flag, and the generate button reads "生成 MIDI" again.
    void leaveGeneratingState (bool cancelRunningRequest);
    void showSelectionChange();
    void endTelemetrySession();
    void candidateChosen();
    void handleKeyClicked();
    void toggleSeedLock();
    tavo::melody::PitchKeyStates currentPitchKeyStates() const;
    // The thirteen selectors with the settings text each shows, in member
    // order: what applying the settings sets and reading the controls reads.
    using SelectorSettings = std::array<std::pair<juce::ComboBox TavoMelodyAudioProcessorEditor::*,
                                                  juce::String TavoMelodyUiState::*>, 13>;
    static const SelectorSettings& selectorSettings();
    // The settings as the controls show them (selector texts as shown, the
    // prompt, the seed lock, the lit keys); the onboarding flags at their
    // defaults. The one place the controls are read into a record.
    TavoMelodyUiState uiStateFromControls() const;
    void applyPitchKeyUpdate (const tavo::melody::PitchKeyUpdate& update);   // without notification
    void showPitchKeysFromSettings (const std::vector<int>& allowedPitchClasses);
    void setStatus (const juce::String& text);
    int selectedCandidateIndex() const;   // -1 without a valid selection
    std::array<bool, 9> optionalIntentVisibility() const;
    void restoreFixedSize();
    juce::Rectangle<int> localRect (juce::Rectangle<int> r) const;

    //==============================================================================
    TavoMelodyAudioProcessor& audioProcessor;
    std::unique_ptr<TavoLookAndFeel> workbenchLookAndFeel;

    juce::Label titleLabel;
    juce::Label subtitleLabel;
    juce::Label hostContextLabel;
    juce::Label usageLabel;
    juce::Image logoImage;

    juce::ComboBox modelTierSelector, keySelector, scaleSelector, styleSelector, emotionSelector, roleSelector,
        instrumentSelector, barsSelector, densitySelector, grooveSelector, complexitySelector, variationSelector,
        operationSelector;
    juce::TextEditor promptEditor;
    juce::Label statusLabel;
    juce::TextButton seedButton;
    juce::TextButton retryButton;
    juce::TextButton generateButton;
    juce::TextButton exportButton;
    juce::TextButton importMidiButton;
    juce::TextButton accountButton;
    juce::TextButton privacyButton;
    juce::TextButton feedbackButton;
    juce::TextButton onboardingButton;
    std::array<juce::TextButton, 5> modeButtons;
    juce::ComboBox candidateSelector;
    std::array<juce::TextButton, 12> pianoKeys;
    juce::Label onboardingBackdrop;
    std::unique_ptr<OnboardingBrowser> onboardingBrowser;
    juce::Label onboardingTitleLabel;
    juce::Label onboardingBodyLabel;
    juce::TextButton onboardingPrimaryButton;
    juce::TextButton onboardingSecondaryButton;
    juce::TextButton onboardingImportButton;
    juce::TooltipWindow tooltipWindow { this, 700 };   // shows the components' tooltips
    // The workbench's controls, hidden while the onboarding page shows (the
    // retry button apart: it shows only after a failed generation).
    const std::vector<juce::Component*> workbenchControls = listWorkbenchControls();

    //==============================================================================
    juce::String onboardingPagePath;
    bool onboardingVisible = false;
    tavo::melody::MidiCandidateSession candidateSession { {}, 0 };
    juce::String exportedFilePath, exportedCandidateKey;

    std::function<void (const juce::File&)> revealFileHook;
    std::function<tavo::melody::DawBrowserLibraryLocation()> libraryLocationHook;
    std::function<void (const juce::String&)> openFeedbackUrlHook;
    std::function<void (const juce::String&)> openLoginUrlHook;
    std::function<tavo::melody::MelodyConnectStartResult (std::stop_token)> connectStartHook;
    std::function<tavo::melody::MelodyConnectPollResult (const juce::String&, std::stop_token)> connectPollHook;

    juce::String pendingConnectCode;
    std::atomic<bool> connectTaskInFlight { false };
    std::atomic<std::uint64_t> connectRequestId { 0 };
    int connectPollTicks = 0;
    std::int64_t connectDeadlineMs = 0;

    std::function<bool (bool)> consentWriterHook;
    std::function<bool()> clearAiSessionHook;
    std::function<bool()> signOutHook;

    std::unique_ptr<juce::FileChooser> importFileChooser;

    juce::Rectangle<int> pitchKeysArea, stageArea, requestCardArea;

    // The selected candidate's notes and metrics as the MIDI stage draws them;
    // rebuilt by rebuildMidiPreviewCache, read by paint.
    tavo::melody::MidiStagePreview stagePreview;

    juce::String sessionSource { tavo::melody::missingCredentialSource };
    tavo::melody::AccountQuotaDisplay accountQuota;
    bool sessionReachable = false, cloudAvailable = false, accountSession = false;
    int sessionRefreshTicks = 0;

    // Resolves the gateway configuration on the gateway worker; empty means
    // the default configuration file, environment and account session.
    std::function<tavo::melody::AiGatewayConfig (std::stop_token)> gatewayConfigLoaderHook;
    // Checks the gateway session on the gateway worker; empty means the
    // default configuration file and the real HTTP transport.
    std::function<tavo::melody::AiGatewaySessionStatus (std::stop_token)> sessionCheckHook;
    // Reads a MIDI file on the import worker; empty means importMidiClipFile.
    std::function<tavo::melody::MidiFileImportResult (const juce::File&)> midiFileReaderHook;
    std::shared_ptr<std::atomic<bool>> generationCancelFlag;
    bool generating = false;
    std::atomic<std::uint64_t> generationRequestId { 0 };
    std::atomic<std::uint64_t> sessionStatusRequestId { 0 };
    std::atomic<std::uint64_t> importRequestId { 0 };
    int lockedSeed = 0;
    juce::String telemetrySessionId = tavo::melody::createTavoTelemetrySessionId();
    std::shared_ptr<TelemetryLifecycle> telemetryLifecycle = std::make_shared<TelemetryLifecycle>();
    std::uint64_t restoreRevision = 0;

    // Declared last: destroyed first (the destructor has already joined them).
    tavo::melody::OwnedAsyncWorker gatewayWorker { 2 };
    tavo::melody::OwnedAsyncWorker importWorker { 1 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavoMelodyAudioProcessorEditor)
};
