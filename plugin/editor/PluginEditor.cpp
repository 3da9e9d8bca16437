// The editor's shell: construction in named steps, the destructor, the
// settings and candidates between the controls and the processor, the host
// restore and the button dispatcher.
#include "editor/PluginEditor.h"
#include "editor/DesktopOpener.h"
#include "editor/HostDetection.h"
#include "editor/TavoColors.h"
#include "editor/detail/LogoTint.h"

#include "workbench/GenerationSteps.h"
#include "workbench/WorkbenchModes.h"
#include "workbench/WorkbenchPitchKeys.h"

#include "melody/common/Utf8.h"
#include "melody/request/PitchClasses.h"
#include "melody/telemetry/TelemetryConsent.h"

#include <BinaryData.h>
#include <utility>

using tavo::melody::utf8;
namespace detail = tavo::melody::detail;

namespace
{
constexpr int editorWidth = 1180;
constexpr int editorHeight = 672;

void setUpLabel (juce::Label& label, const juce::String& text, const juce::Font& font, juce::Colour colour)
{
    label.setText (text, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centredLeft);
    label.setColour (juce::Label::textColourId, colour);
    label.setFont (font);
}

void setUpButton (juce::TextButton& button, const char* name, juce::Button::Listener& listener)
{
    button.setName (name);
    button.addListener (&listener);
    button.setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void setUpButton (juce::TextButton& button, const char* name, juce::Button::Listener& listener, const char* text,
                  const char* tooltip = nullptr)
{
    setUpButton (button, name, listener);
    button.setButtonText (utf8 (text));
    if (tooltip != nullptr)
        button.setTooltip (utf8 (tooltip));
}

juce::StringArray utf8Items (std::initializer_list<const char*> items)
{
    juce::StringArray texts;
    for (const auto* item : items)
        texts.add (utf8 (item));
    return texts;
}

// A selector's text while nothing is selected, its items (ids 1, 2, 3 ...)
// and the id it starts with.
struct SelectorSetup
{
    const char* caption;
    juce::StringArray items;
    int initialId;
};

// The thirteen selectors in member order; the initial ids are the settings'
// defaults.
std::array<SelectorSetup, 13> selectorSetups()
{
    return { {
        { "模型", tavo::melody::modelTierSelectorItems(), 1 },
        { "调性", juce::StringArray { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" }, 1 },
        { "音阶", utf8Items ({ "小调", "大调", "多利亚", "弗里几亚", "利底亚", "混合利底亚", "和声小调", "旋律小调", "半音阶", "自定义" }), 1 },
        { "风格", utf8Items ({ "R&B", "流行", "嘻哈", "电子", "电影感", "Afrobeats", "Trap Soul" }), 1 },
        { "情绪", utf8Items ({ "暗黑", "明亮", "忧郁", "强烈", "松弛", "暧昧", "冷感" }), 1 },
        { "声部", utf8Items ({ "旋律", "和弦", "贝斯", "Pad 铺底", "鼓组", "弦乐层", "副旋律" }), 3 },
        { "乐器", utf8Items ({ "钢琴", "合成器贝斯", "808", "电钢琴", "吉他", "弦乐", "拨奏音色", "鼓机" }), 3 },
        { "小节", juce::StringArray { "1", "2", "4", "8", "16" }, 1 },
        { "密度", utf8Items ({ "稀疏", "中等", "密集" }), 1 },
        { "律动", utf8Items ({ "贴拍", "后拍", "摇摆", "切分" }), 2 },
        { "复杂度", utf8Items ({ "简单", "标准", "复杂" }), 2 },
        { "变奏量", utf8Items ({ "轻微", "中等", "大胆" }), 2 },
        { "操作", utf8Items ({ "从零生成" }), 1 },
    } };
}

// The embedded logo recoloured to the screen's ink; a null image when it does
// not decode.
juce::Image loadWorkbenchLogo()
{
    return detail::tintLogoImage (juce::ImageFileFormat::loadFrom (BinaryData::Tavo_Logo_png,
                                                                   (size_t) BinaryData::Tavo_Logo_pngSize),
                                  TavoColors::screenInk);
}
} // namespace

//==============================================================================
// Construction. The order in which the children are created is their focus
// and paint order. No handler runs: every selection, toggle and text is set
// without notification and the listeners come after the initial selections.

TavoMelodyAudioProcessorEditor::TavoMelodyAudioProcessorEditor (TavoMelodyAudioProcessor& owner)
    : juce::AudioProcessorEditor (owner), audioProcessor (owner)
{
    installWorkbenchLookAndFeel();
    setSize (editorWidth, editorHeight);
    installServiceHooks();
    logoImage = loadWorkbenchLogo();

    createHeaderLabels();
    createHeaderButtons();
    createModeRail();
    createSelectors();
    createPromptEditor();
    createStatusLine();
    createClipButtons();
    setUpCandidateSelector();
    createPitchKeys();
    createOnboardingComponents();

    attachToProcessorState();
    startSessionCheckAndTimer();
}

void TavoMelodyAudioProcessorEditor::installWorkbenchLookAndFeel()
{
    auto newLookAndFeel = std::make_unique<TavoLookAndFeel>();
    newLookAndFeel->applyWorkbenchColours();
    workbenchLookAndFeel = std::move (newLookAndFeel);
    setLookAndFeel (workbenchLookAndFeel.get());
    useCjkSystemFaceForDefaultFonts();
}

void TavoMelodyAudioProcessorEditor::installServiceHooks()
{
    revealFileHook = [] (const juce::File& file) { tavo::melody::revealFileInFileManager (file); };
    libraryLocationHook = [] { return tavo::melody::resolveDawBrowserLibraryLocation (tavo::melody::detectDawBrowserHost()); };
    openFeedbackUrlHook = [] (const juce::String& address) { tavo::melody::openUrlInDefaultBrowser (address); };
    openLoginUrlHook = [] (const juce::String& address) { tavo::melody::openUrlInDefaultBrowser (address); };
    consentWriterHook = [] (bool enabled) { return tavo::melody::setTavoTelemetryConsentEnabled (enabled); };
    installAccountHooks();   // connect start and poll, sign-out, clearing the local AI session
}

// Title, subtitle, host line and usage line, the usage line filled at once.
void TavoMelodyAudioProcessorEditor::createHeaderLabels()
{
    setUpLabel (titleLabel, "Tavo Melody", uiFont (17.0f, 1), TavoColors::ink);
    setUpLabel (subtitleLabel, utf8 ("TAVO RECORDS · AI MIDI 共创器"), uiFont (10.5f), TavoColors::inkSoft);
    setUpLabel (hostContextLabel, {}, monoFont (10.5f), TavoColors::inkSoft);
    setUpLabel (usageLabel, {}, monoFont (9.5f), TavoColors::inkFaint);
    usageLabel.setName ("UsageLabel");
    usageLabel.setTooltip (utf8 ("本地会话统计已返回的 token 与耗时。账号配额仅在服务器返回可用字段时显示真实剩余额度。"));
    for (auto* label : { &titleLabel, &subtitleLabel, &hostContextLabel, &usageLabel })
        addAndMakeVisible (*label);
    refreshUsageDisplay();
}

// Account, privacy, feedback, seed, retry (hidden until a generation fails)
// and guide; the account, privacy and seed buttons take their text from their
// state before they show.
void TavoMelodyAudioProcessorEditor::createHeaderButtons()
{
    setUpButton (accountButton, "AccountButton", *this);
    refreshAccountButtonState();
    addAndMakeVisible (accountButton);

    setUpButton (privacyButton, "PrivacyButton", *this);
    privacyButton.setClickingTogglesState (true);
    privacyButton.setToggleState (tavo::melody::isTavoTelemetryConsentEnabled(), juce::dontSendNotification);
    refreshPrivacyButtonState();
    addAndMakeVisible (privacyButton);

    setUpButton (feedbackButton, "FeedbackButton", *this, "反馈", "提交 Bug 或反馈");
    addAndMakeVisible (feedbackButton);

    setUpButton (seedButton, "SeedButton", *this);
    refreshSeedButtonState();
    addAndMakeVisible (seedButton);

    setUpButton (retryButton, "RetryButton", *this, "重试", "用相同设置重新请求上次失败的生成");
    addChildComponent (retryButton);

    setUpButton (onboardingButton, "OnboardingButton", *this, "引导", "重新打开首次生成引导");
    addAndMakeVisible (onboardingButton);
}

// The five mode buttons; their toggle states follow the selected mode.
void TavoMelodyAudioProcessorEditor::createModeRail()
{
    for (int i = 0; i < (int) modeButtons.size(); ++i)
    {
        auto& button = modeButtons[(size_t) i];
        button.setName (tavo::melody::modeButtonName (i));
        button.setButtonText (tavo::melody::modeRailText (i));
        button.setClickingTogglesState (false);
        button.setTooltip (tavo::melody::modeRailTooltip (i));
        button.setMouseCursor (juce::MouseCursor::PointingHandCursor);
        button.addListener (this);
        addAndMakeVisible (button);
    }
}

// The thirteen selectors' captions and items; then all fourteen combo boxes
// (with the candidate selector) coloured and shown; then the initial
// selections, and only then the listeners.
void TavoMelodyAudioProcessorEditor::createSelectors()
{
    const auto boxes = comboBoxes();
    const auto setups = selectorSetups();
    for (size_t i = 0; i < setups.size(); ++i)
    {
        boxes[i]->setTextWhenNothingSelected (utf8 (setups[i].caption));
        boxes[i]->addItemList (setups[i].items, 1);
    }
    for (auto* box : boxes)
    {
        box->setColour (juce::ComboBox::textColourId, TavoColors::ink);
        box->setMouseCursor (juce::MouseCursor::PointingHandCursor);
        addAndMakeVisible (*box);
    }
    for (size_t i = 0; i < setups.size(); ++i)
        boxes[i]->setSelectedId (setups[i].initialId, juce::dontSendNotification);
    for (auto* box : boxes)
        box->addListener (this);
}

void TavoMelodyAudioProcessorEditor::createPromptEditor()
{
    promptEditor.setMultiLine (true, true);
    promptEditor.setReturnKeyStartsNewLine (true);
    promptEditor.setInputRestrictions (4096);
    promptEditor.setFont (bodyFont (15.5f));
    promptEditor.setTextToShowWhenEmpty (utf8 ("描述你想要的旋律、和声、节奏或编曲方向..."), TavoColors::inkFaint);
    promptEditor.onTextChange = [this] { storeCurrentUiStateToProcessor(); };
    addAndMakeVisible (promptEditor);
}

void TavoMelodyAudioProcessorEditor::createStatusLine()
{
    setUpLabel (statusLabel, utf8 ("正在检查云端引擎 · 生成暂不可用"), monoFont (10.5f), TavoColors::inkSoft);
    addAndMakeVisible (statusLabel);
}

// Generate and export (disabled until a session check and a clip with notes
// allow them) and import.
void TavoMelodyAudioProcessorEditor::createClipButtons()
{
    setUpButton (generateButton, "GenerateButton", *this, "生成 MIDI");
    generateButton.setEnabled (false);
    addAndMakeVisible (generateButton);
    setUpButton (exportButton, "ExportButton", *this, "导出 MIDI");
    exportButton.setEnabled (false);
    addAndMakeVisible (exportButton);
    setUpButton (importMidiButton, "ImportMidiButton", *this, "导入 MIDI");
    addAndMakeVisible (importMidiButton);
}

// Already shown and listened to with the other combo boxes; disabled until
// candidates arrive.
void TavoMelodyAudioProcessorEditor::setUpCandidateSelector()
{
    candidateSelector.setTextWhenNothingSelected (utf8 ("暂无候选"));
    candidateSelector.setEnabled (false);
    candidateSelector.setName ("CandidateBrowser");
}

// The twelve pitch-class keys; they toggle themselves and take no button
// listener.
void TavoMelodyAudioProcessorEditor::createPitchKeys()
{
    for (int k = 0; k < (int) pianoKeys.size(); ++k)
    {
        auto& key = pianoKeys[(size_t) k];
        key.setName (tavo::melody::pianoKeyName (k));
        key.setButtonText (tavo::melody::pitchClassName (k));
        key.setClickingTogglesState (true);
        key.setMouseCursor (juce::MouseCursor::PointingHandCursor);
        key.onClick = [this] { handleKeyClicked(); };
        addAndMakeVisible (key);
    }
}

// The page's backdrop, labels and buttons, then its web view; whether they
// show is decided once the processor's flags are read.
void TavoMelodyAudioProcessorEditor::createOnboardingComponents()
{
    onboardingBackdrop.setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    onboardingBackdrop.setInterceptsMouseClicks (true, true);
    addAndMakeVisible (onboardingBackdrop);
    setUpLabel (onboardingTitleLabel, {}, uiFont (16.0f, 1), TavoColors::ink);
    addAndMakeVisible (onboardingTitleLabel);
    setUpLabel (onboardingBodyLabel, {}, uiFont (11.0f), TavoColors::inkSoft);
    addAndMakeVisible (onboardingBodyLabel);
    setUpButton (onboardingPrimaryButton, "OnboardingPrimaryButton", *this);
    addAndMakeVisible (onboardingPrimaryButton);
    setUpButton (onboardingSecondaryButton, "OnboardingSecondaryButton", *this);
    addAndMakeVisible (onboardingSecondaryButton);
    setUpButton (onboardingImportButton, "OnboardingImportButton", *this, "导入我的 MIDI");
    addAndMakeVisible (onboardingImportButton);
    createOnboardingBrowser();
}

// Follows the processor's restores from now on, shows its settings and
// candidates, and stores the settings back at once so that the processor
// holds exactly what the controls show.
void TavoMelodyAudioProcessorEditor::attachToProcessorState()
{
    audioProcessor.addChangeListener (this);
    applyUiStateFromProcessor();
    updateCandidateBrowser();
    updateModeRailState();
    updateIntentControlVisibility();
    restoreFixedSize();
    audioProcessor.setUiStateIfRestoreRevisionMatches (currentUiStateForProcessor(), restoreRevision);
}

// The host line, the first session check, the onboarding page while neither
// of its flags is set, and the 250 ms tick.
void TavoMelodyAudioProcessorEditor::startSessionCheckAndTimer()
{
    updateHostContextLabel();
    refreshAiSessionStatusAsync();
    showOnboardingUnlessDone();
    startTimer (250);
}

std::array<juce::ComboBox*, 14> TavoMelodyAudioProcessorEditor::comboBoxes()
{
    return { &modelTierSelector, &keySelector, &scaleSelector, &styleSelector, &emotionSelector, &roleSelector,
             &instrumentSelector, &barsSelector, &densitySelector, &grooveSelector, &complexitySelector,
             &variationSelector, &operationSelector, &candidateSelector };
}

std::array<juce::Button*, 17> TavoMelodyAudioProcessorEditor::listenedButtons()
{
    return { &seedButton, &retryButton, &generateButton, &exportButton, &importMidiButton, &accountButton,
             &privacyButton, &feedbackButton, &onboardingButton, &onboardingPrimaryButton, &onboardingSecondaryButton,
             &onboardingImportButton, &modeButtons[0], &modeButtons[1], &modeButtons[2], &modeButtons[3], &modeButtons[4] };
}

TavoMelodyAudioProcessorEditor::~TavoMelodyAudioProcessorEditor()
{
    // The usage-statistics session ends with the window.
    endTelemetrySession();

    // Stop every activity, then wait for both worker threads.
    audioProcessor.removeChangeListener (this);
    stopTimer();
    if (generationCancelFlag != nullptr)
        generationCancelFlag->store (true);
    ++generationRequestId;
    ++sessionStatusRequestId;
    ++connectRequestId;
    ++importRequestId;
    gatewayWorker.cancelAndWait();
    importWorker.cancelAndWait();

    onboardingBrowser.reset();   // ends the web engine's process within a fraction of a second

    setLookAndFeel (nullptr);
    for (auto* button : listenedButtons())
        button->removeListener (this);
    for (auto* box : comboBoxes())
        box->removeListener (this);
}

const juce::String& TavoMelodyAudioProcessorEditor::feedbackFormUrl()
{
    static const juce::String address { "https://tavorecords.com/feedback/tavo-melody" };
    return address;
}

void TavoMelodyAudioProcessorEditor::setStatus (const juce::String& text)
{
    statusLabel.setText (text, juce::dontSendNotification);
}

int TavoMelodyAudioProcessorEditor::selectedCandidateIndex() const
{
    const int index = candidateSession.selectedIndex;
    return index >= 0 && index < (int) candidateSession.candidates.size() ? index : -1;
}

void TavoMelodyAudioProcessorEditor::restoreFixedSize()
{
    if (getWidth() != editorWidth || getHeight() != editorHeight)
        setSize (editorWidth, editorHeight);
}

//==============================================================================
// Settings and candidates.

void TavoMelodyAudioProcessorEditor::applyUiStateFromProcessor()
{
    TavoMelodyUiState settings;
    tavo::melody::MidiCandidateSession session;
    restoreRevision = audioProcessor.getSessionSnapshot (settings, session);

    const int count = (int) session.candidates.size();
    candidateSession.candidates = std::move (session.candidates);
    candidateSession.selectedIndex = count == 0 ? -1 : (session.selectedIndex >= 0 && session.selectedIndex < count ? session.selectedIndex : 0);

    for (const auto& [box, text] : selectorSettings())
        if ((settings.*text).isNotEmpty())
            (this->*box).setText (settings.*text, juce::dontSendNotification);

    rebuildOperationChoicesForMode (tavo::melody::modeIndexForOperationText (settings.operation), true);
    promptEditor.setText (settings.prompt, false);
    lockedSeed = settings.generationSeed > 0 ? settings.generationSeed : 0;
    refreshSeedButtonState();

    showPitchKeysFromSettings (settings.allowedPitchClasses);

    updateModeRailState();
    updateIntentControlVisibility();
}

TavoMelodyUiState TavoMelodyAudioProcessorEditor::currentUiStateForProcessor() const
{
    // The editor holds no copy of the onboarding flags: they stay as stored.
    const auto base = audioProcessor.getUiState();
    auto state = uiStateFromControls();
    state.onboardingFirstSuccessCompleted = base.onboardingFirstSuccessCompleted;
    state.onboardingSkipped = base.onboardingSkipped;
    return state;
}

void TavoMelodyAudioProcessorEditor::storeCurrentUiStateToProcessor()
{
    audioProcessor.setUiStateIfRestoreRevisionMatches (currentUiStateForProcessor(), restoreRevision);
}

void TavoMelodyAudioProcessorEditor::storeCurrentCandidateSessionToProcessor()
{
    auto ui = currentUiStateForProcessor();
    tavo::melody::MidiCandidateSession copy { candidateSession.candidates, candidateSession.selectedIndex };
    audioProcessor.setSessionIfRestoreRevisionMatches (std::move (ui), std::move (copy), restoreRevision);
}

void TavoMelodyAudioProcessorEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    ++generationRequestId;
    ++importRequestId;
    leaveGeneratingState (true);

    applyUiStateFromProcessor();
    updateCandidateBrowser();
    exportedFilePath.clear();
    exportedCandidateKey.clear();
    updateModeRailState();
    restoreFixedSize();

    showOnboardingUnlessDone();
    setStatus (utf8 ("已恢复宿主工程状态"));
    updateHostContextLabel();
    repaint();
}

//==============================================================================
// Dispatcher.

void TavoMelodyAudioProcessorEditor::buttonClicked (juce::Button* button)
{
    if (button == &generateButton)
    {
        if (generating)
            stopGeneration();
        else
            startAiGeneration();
        return;
    }
    if (button == &exportButton)           { exportSelectedCandidate(); return; }
    if (button == &importMidiButton)       { showImportMidiChooser(); return; }
    if (button == &privacyButton)          { togglePrivacy(); return; }
    if (button == &feedbackButton)         { openFeedbackForm(); return; }
    if (button == &retryButton)
    {
        retryButton.setVisible (false);
        startAiGeneration();
        return;
    }
    if (button == &accountButton)          { accountButtonClicked(); return; }
    if (button == &seedButton)             { toggleSeedLock(); return; }
    if (button == &onboardingButton)       { showOnboarding(); return; }
    for (int i = 0; i < 5; ++i)
    {
        if (button == &modeButtons[(size_t) i])
        {
            applyModeSelection (i);
            return;
        }
    }
    if (button == &onboardingPrimaryButton)
    {
        if (cloudAvailable)
            beginFirstRunFromOnboarding();
        else
            dismissOnboardingForCreativeWorkbench();
        return;
    }
    if (button == &onboardingSecondaryButton) { dismissOnboardingForCreativeWorkbench(); return; }
    if (button == &onboardingImportButton)
    {
        dismissOnboardingForCreativeWorkbench();
        showImportMidiChooser();
    }
}

void TavoMelodyAudioProcessorEditor::openFeedbackForm()
{
    setStatus (utf8 ("正在打开反馈表单 · 浏览器中继续"));
    if (openFeedbackUrlHook)
        openFeedbackUrlHook (feedbackFormUrl());
}
