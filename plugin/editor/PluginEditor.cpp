#include "PluginEditor.h"
#include "DesktopOpener.h"
#include "HostDetection.h"
#include "TavoColors.h"
#include "detail/EditorLayout.h"
#include "detail/LogoTint.h"

#include "melody/common/Utf8.h"
#include "melody/request/PitchClasses.h"
#include "workbench/WorkbenchModes.h"
#include "workbench/WorkbenchPitchKeys.h"
#include "melody/telemetry/TelemetryConsent.h"

#include <BinaryData.h>
#include <algorithm>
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

juce::StringArray utf8Items (std::initializer_list<const char*> items)
{
    juce::StringArray texts;
    for (const auto* item : items)
        texts.add (utf8 (item));
    return texts;
}
} // namespace

//==============================================================================
TavoMelodyAudioProcessorEditor::TavoMelodyAudioProcessorEditor (TavoMelodyAudioProcessor& owner)
    : juce::AudioProcessorEditor (owner), audioProcessor (owner)
{
    // 1. Look and feel.
    auto newLookAndFeel = std::make_unique<TavoLookAndFeel>();
    newLookAndFeel->applyWorkbenchColours();
    workbenchLookAndFeel = std::move (newLookAndFeel);
    setLookAndFeel (workbenchLookAndFeel.get());
    useCjkSystemFaceForDefaultFonts();

    // 2. Fixed size.
    setSize (editorWidth, editorHeight);

    // 3. Hooks.
    revealFileHook = [] (const juce::File& file) { tavo::melody::revealFileInFileManager (file); };
    libraryLocationHook = [] { return tavo::melody::resolveDawBrowserLibraryLocation (tavo::melody::detectDawBrowserHost()); };
    openFeedbackUrlHook = [] (const juce::String& address) { tavo::melody::openUrlInDefaultBrowser (address); };
    openLoginUrlHook = [] (const juce::String& address) { tavo::melody::openUrlInDefaultBrowser (address); };
    consentWriterHook = [] (bool enabled) { return tavo::melody::setTavoTelemetryConsentEnabled (enabled); };
    installAccountHooks();   // connect start and poll, sign-out, clearing the local AI session

    // 4. Logo.
    logoImage = detail::tintLogoImage (juce::ImageFileFormat::loadFrom (BinaryData::Tavo_Logo_png,
                                                                        (size_t) BinaryData::Tavo_Logo_pngSize),
                                       TavoColors::screenInk);

    // 5. Header labels.
    setUpLabel (titleLabel, "Tavo Melody", uiFont (17.0f, 1), TavoColors::ink);
    setUpLabel (subtitleLabel, utf8 ("TAVO RECORDS · AI MIDI 共创器"), uiFont (10.5f), TavoColors::inkSoft);
    setUpLabel (hostContextLabel, {}, monoFont (10.5f), TavoColors::inkSoft);
    setUpLabel (usageLabel, {}, monoFont (9.5f), TavoColors::inkFaint);
    usageLabel.setName ("UsageLabel");
    usageLabel.setTooltip (utf8 ("本地会话统计已返回的 token 与耗时。账号配额仅在服务器返回可用字段时显示真实剩余额度。"));
    for (auto* label : { &titleLabel, &subtitleLabel, &hostContextLabel, &usageLabel })
        addAndMakeVisible (*label);
    refreshUsageDisplay();

    // 6. (clearAiSessionHook: see above.)

    // 7. Header buttons.
    const auto setUpButton = [this] (juce::TextButton& button, const char* name)
    {
        button.setName (name);
        button.addListener (this);
        button.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    };
    setUpButton (accountButton, "AccountButton");
    refreshAccountButtonState();
    addAndMakeVisible (accountButton);

    setUpButton (privacyButton, "PrivacyButton");
    privacyButton.setClickingTogglesState (true);
    privacyButton.setToggleState (tavo::melody::isTavoTelemetryConsentEnabled(), juce::dontSendNotification);
    refreshPrivacyButtonState();
    addAndMakeVisible (privacyButton);

    setUpButton (feedbackButton, "FeedbackButton");
    feedbackButton.setButtonText (utf8 ("反馈"));
    feedbackButton.setTooltip (utf8 ("提交 Bug 或反馈"));
    addAndMakeVisible (feedbackButton);

    setUpButton (seedButton, "SeedButton");
    refreshSeedButtonState();
    addAndMakeVisible (seedButton);

    setUpButton (retryButton, "RetryButton");
    retryButton.setButtonText (utf8 ("重试"));
    retryButton.setTooltip (utf8 ("用相同设置重新请求上次失败的生成"));
    addChildComponent (retryButton);

    setUpButton (onboardingButton, "OnboardingButton");
    onboardingButton.setButtonText (utf8 ("引导"));
    onboardingButton.setTooltip (utf8 ("重新打开首次生成引导"));
    addAndMakeVisible (onboardingButton);

    // 8. Mode rail.
    for (int i = 0; i < 5; ++i)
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

    // 9. Selectors: captions and items, then colours, then the initial
    // selections, and only then the listeners.
    const std::pair<juce::ComboBox*, std::pair<const char*, juce::StringArray>> selectors[] = {
        { &modelTierSelector, { "模型", juce::StringArray { "Lumo", "Vantor", "Zentra" } } },
        { &keySelector, { "调性", juce::StringArray { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" } } },
        { &scaleSelector, { "音阶", utf8Items ({ "小调", "大调", "多利亚", "弗里几亚", "利底亚", "混合利底亚", "和声小调", "旋律小调", "半音阶", "自定义" }) } },
        { &styleSelector, { "风格", utf8Items ({ "R&B", "流行", "嘻哈", "电子", "电影感", "Afrobeats", "Trap Soul" }) } },
        { &emotionSelector, { "情绪", utf8Items ({ "暗黑", "明亮", "忧郁", "强烈", "松弛", "暧昧", "冷感" }) } },
        { &roleSelector, { "声部", utf8Items ({ "旋律", "和弦", "贝斯", "Pad 铺底", "鼓组", "弦乐层", "副旋律" }) } },
        { &instrumentSelector, { "乐器", utf8Items ({ "钢琴", "合成器贝斯", "808", "电钢琴", "吉他", "弦乐", "拨奏音色", "鼓机" }) } },
        { &barsSelector, { "小节", juce::StringArray { "1", "2", "4", "8", "16" } } },
        { &densitySelector, { "密度", utf8Items ({ "稀疏", "中等", "密集" }) } },
        { &grooveSelector, { "律动", utf8Items ({ "贴拍", "后拍", "摇摆", "切分" }) } },
        { &complexitySelector, { "复杂度", utf8Items ({ "简单", "标准", "复杂" }) } },
        { &variationSelector, { "变奏量", utf8Items ({ "轻微", "中等", "大胆" }) } },
        { &operationSelector, { "操作", utf8Items ({ "从零生成" }) } },
    };
    for (const auto& [box, captionAndItems] : selectors)
    {
        box->setTextWhenNothingSelected (utf8 (captionAndItems.first));
        box->addItemList (captionAndItems.second, 1);
    }
    const std::array<juce::ComboBox*, 14> allBoxes { &modelTierSelector, &keySelector, &scaleSelector, &styleSelector,
                                                     &emotionSelector, &roleSelector, &instrumentSelector, &barsSelector,
                                                     &densitySelector, &grooveSelector, &complexitySelector,
                                                     &variationSelector, &operationSelector, &candidateSelector };
    for (auto* box : allBoxes)
    {
        box->setColour (juce::ComboBox::textColourId, TavoColors::ink);
        box->setMouseCursor (juce::MouseCursor::PointingHandCursor);
        addAndMakeVisible (*box);
    }
    const int initialIds[] = { 1, 1, 1, 1, 1, 3, 3, 1, 1, 2, 2, 2, 1 };
    for (size_t i = 0; i < std::size (initialIds); ++i)
        selectors[i].first->setSelectedId (initialIds[i], juce::dontSendNotification);
    for (auto* box : allBoxes)
        box->addListener (this);

    // 10. Prompt editor.
    promptEditor.setMultiLine (true, true);
    promptEditor.setReturnKeyStartsNewLine (true);
    promptEditor.setInputRestrictions (4096);
    promptEditor.setFont (bodyFont (15.5f));
    promptEditor.setTextToShowWhenEmpty (utf8 ("描述你想要的旋律、和声、节奏或编曲方向..."), TavoColors::inkFaint);
    promptEditor.onTextChange = [this] { storeCurrentUiStateToProcessor(); };
    addAndMakeVisible (promptEditor);

    // 11. Status line.
    setUpLabel (statusLabel, utf8 ("正在检查云端引擎 · 生成暂不可用"), monoFont (10.5f), TavoColors::inkSoft);
    addAndMakeVisible (statusLabel);

    // 12. Generate, export and import.
    setUpButton (generateButton, "GenerateButton");
    generateButton.setButtonText (utf8 ("生成 MIDI"));
    generateButton.setEnabled (false);
    addAndMakeVisible (generateButton);
    setUpButton (exportButton, "ExportButton");
    exportButton.setButtonText (utf8 ("导出 MIDI"));
    exportButton.setEnabled (false);
    addAndMakeVisible (exportButton);
    setUpButton (importMidiButton, "ImportMidiButton");
    importMidiButton.setButtonText (utf8 ("导入 MIDI"));
    addAndMakeVisible (importMidiButton);

    // 13. Candidate selector.
    candidateSelector.setTextWhenNothingSelected (utf8 ("暂无候选"));
    candidateSelector.setEnabled (false);
    candidateSelector.setName ("CandidateBrowser");

    // 14. Keys.
    for (int k = 0; k < 12; ++k)
    {
        auto& key = pianoKeys[(size_t) k];
        key.setName (tavo::melody::pianoKeyName (k));
        key.setButtonText (tavo::melody::pitchClassName (k));
        key.setClickingTogglesState (true);
        key.setMouseCursor (juce::MouseCursor::PointingHandCursor);
        key.onClick = [this] { handleKeyClicked(); };
        addAndMakeVisible (key);
    }

    // 15. Onboarding components.
    onboardingBackdrop.setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    onboardingBackdrop.setInterceptsMouseClicks (true, true);
    addAndMakeVisible (onboardingBackdrop);
    setUpLabel (onboardingTitleLabel, {}, uiFont (16.0f, 1), TavoColors::ink);
    addAndMakeVisible (onboardingTitleLabel);
    setUpLabel (onboardingBodyLabel, {}, uiFont (11.0f), TavoColors::inkSoft);
    addAndMakeVisible (onboardingBodyLabel);
    setUpButton (onboardingPrimaryButton, "OnboardingPrimaryButton");
    addAndMakeVisible (onboardingPrimaryButton);
    setUpButton (onboardingSecondaryButton, "OnboardingSecondaryButton");
    addAndMakeVisible (onboardingSecondaryButton);
    setUpButton (onboardingImportButton, "OnboardingImportButton");
    onboardingImportButton.setButtonText (utf8 ("导入我的 MIDI"));
    addAndMakeVisible (onboardingImportButton);
    createOnboardingBrowser();

    // 16-23.
    audioProcessor.addChangeListener (this);
    applyUiStateFromProcessor();
    updateCandidateBrowser();
    updateModeRailState();
    updateIntentControlVisibility();
    restoreFixedSize();
    audioProcessor.setUiStateIfRestoreRevisionMatches (currentUiStateForProcessor(), restoreRevision);
    updateHostContextLabel();
    refreshAiSessionStatusAsync();
    const auto onboardingFlags = audioProcessor.getUiState();
    setOnboardingVisible (! onboardingFlags.onboardingFirstSuccessCompleted && ! onboardingFlags.onboardingSkipped);
    startTimer (250);
}

TavoMelodyAudioProcessorEditor::~TavoMelodyAudioProcessorEditor()
{
    // 1. The usage-statistics session ends with the window.
    endTelemetrySession();

    // 2-6. Stop every activity, then wait for both worker threads.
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

    // 7-8.
    setLookAndFeel (nullptr);
    for (auto* button : { &seedButton, &retryButton, &generateButton, &exportButton, &importMidiButton, &accountButton,
                          &privacyButton, &feedbackButton, &onboardingButton, &onboardingPrimaryButton,
                          &onboardingSecondaryButton, &onboardingImportButton })
        button->removeListener (this);
    for (auto& button : modeButtons)
        button.removeListener (this);
    for (auto* box : { &modelTierSelector, &keySelector, &scaleSelector, &styleSelector, &emotionSelector, &roleSelector,
                       &instrumentSelector, &barsSelector, &densitySelector, &grooveSelector, &complexitySelector,
                       &variationSelector, &operationSelector, &candidateSelector })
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

    const auto onboardingFlags = audioProcessor.getUiState();
    setOnboardingVisible (! onboardingFlags.onboardingFirstSuccessCompleted && ! onboardingFlags.onboardingSkipped);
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

//==============================================================================
// Layout.

juce::Rectangle<int> TavoMelodyAudioProcessorEditor::localRect (juce::Rectangle<int> r) const
{
    return r.withWidth (std::max (0, r.getWidth())).withHeight (std::max (0, r.getHeight()));
}

std::array<bool, 9> TavoMelodyAudioProcessorEditor::optionalIntentVisibility() const
{
    return { roleSelector.isVisible(), instrumentSelector.isVisible(), barsSelector.isVisible(),
             styleSelector.isVisible(), emotionSelector.isVisible(), densitySelector.isVisible(),
             grooveSelector.isVisible(), complexitySelector.isVisible(), variationSelector.isVisible() };
}

void TavoMelodyAudioProcessorEditor::resized()
{
    const auto l = detail::layoutEditor (getLocalBounds());

    const auto header = detail::layoutHeader (l.header);
    feedbackButton.setBounds (header.feedbackButton);
    onboardingButton.setBounds (header.onboardingButton);
    privacyButton.setBounds (header.privacyButton);
    accountButton.setBounds (header.accountButton);
    usageLabel.setBounds (header.usageLabel);

    auto title = l.title;
    titleLabel.setBounds (title.removeFromTop (23));
    subtitleLabel.setBounds (title.removeFromTop (16));
    hostContextLabel.setBounds (l.hostInfo.withTrimmedLeft (std::min (14, l.hostInfo.getWidth())));

    modelTierSelector.setBounds (detail::centredVertically (l.modelSelector, 38));
    generateButton.setBounds (detail::centredVertically (l.generateButton, 38));
    exportButton.setBounds (detail::centredVertically (l.exportButton, 38));

    const auto rail = detail::layoutModeRail (l.modeRail);
    for (size_t i = 0; i < rail.size(); ++i)
        modeButtons[i].setBounds (rail[i]);

    const auto status = detail::layoutStatusBar (l.statusBar);
    retryButton.setBounds (status.retryButton);
    statusLabel.setBounds (status.statusLabel);

    importMidiButton.setBounds (l.importButton);
    keySelector.setBounds (l.keySelector);
    scaleSelector.setBounds (l.scaleSelector);

    pitchKeysArea = l.pitchKeys;
    const auto keys = detail::layoutPitchKeys (l.pitchKeys);
    for (size_t k = 0; k < keys.size(); ++k)
        pianoKeys[k].setBounds (keys[k]);

    if (candidateSelector.isVisible())
        candidateSelector.setBounds (l.candidateStrip.withTrimmedTop (std::min (14, l.candidateStrip.getHeight())));
    else
        candidateSelector.setBounds ({});
    stageArea = l.stage;

    std::array<juce::ComboBox*, 9> optional { &roleSelector, &instrumentSelector, &barsSelector, &styleSelector,
                                              &emotionSelector, &densitySelector, &grooveSelector, &complexitySelector,
                                              &variationSelector };
    const auto intent = detail::layoutIntentArea (l.intentArea, optionalIntentVisibility());
    operationSelector.setBounds (intent.operation);
    for (size_t i = 0; i < optional.size(); ++i)
        optional[i]->setBounds (localRect (intent.selectors[i]));
    promptEditor.setBounds (intent.prompt);
    seedButton.setBounds (intent.seedButton);
    requestCardArea = intent.requestCard;

    const auto onboarding = detail::layoutOnboarding (getLocalBounds());
    onboardingBackdrop.setBounds (onboarding.backdrop);
    if (onboardingBrowser != nullptr)
        onboardingBrowser->setBounds (onboarding.browser);
    onboardingTitleLabel.setBounds (onboarding.titleLabel);
    onboardingBodyLabel.setBounds (onboarding.bodyLabel);
    onboardingImportButton.setBounds (onboarding.importButton);
    onboardingSecondaryButton.setBounds (onboarding.secondaryButton);
    onboardingPrimaryButton.setBounds (onboarding.primaryButton);
}
