// The onboarding page and the first-run card.
#include "editor/PluginEditor.h"

#include "editor/detail/OnboardingPage.h"

#include "melody/common/Utf8.h"

#include <BinaryData.h>

using tavo::melody::utf8;

//==============================================================================
// Onboarding.

void TavoMelodyAudioProcessorEditor::createOnboardingBrowser()
{
    // Without a web engine the editor paints the first-run card where the
    // page would be.
    if (! isOnboardingWebViewAvailable())
        return;
    // Both callbacks can run after the editor is gone, so they hold a SafePointer and do nothing
    // once it is null.
    juce::Component::SafePointer<TavoMelodyAudioProcessorEditor> editor (this);
    // Built with one handler for page actions and one for the web engine going away.
    onboardingBrowser = std::make_unique<OnboardingBrowser> (
        [editor] (const juce::String& url)
        {
            if (editor != nullptr)
                editor->handleOnboardingPageAction (url);
        },
        [editor]
        {
            // The engine is gone: the card takes the page's place. Dropped
            // from a later message, not from inside the view's own call.
            juce::MessageManager::callAsync ([editor]
            {
                if (editor != nullptr)
                    editor->dropOnboardingBrowser();
            });
        });
    // Added hidden; setOnboardingVisible shows it together with the other page components.
    addChildComponent (*onboardingBrowser);
}

void TavoMelodyAudioProcessorEditor::dropOnboardingBrowser()
{
    // A second call does nothing.
    if (onboardingBrowser == nullptr)
        return;
    removeChildComponent (onboardingBrowser.get());
    onboardingBrowser.reset();
    // With the browser gone, paint draws the first-run card in its place.
    repaint();
}

const juce::String& TavoMelodyAudioProcessorEditor::loadOnboardingHtml()
{
    // Built once per process from the embedded page and font, then shared by every editor
    // instance.
    static const juce::String page = tavo::melody::detail::buildOnboardingHtml (
        juce::String::fromUTF8 (BinaryData::TavoMelodyOnboarding_html, BinaryData::TavoMelodyOnboarding_htmlSize),
        BinaryData::TavoPixelUi_otf, (std::size_t) BinaryData::TavoPixelUi_otfSize);
    return page;
}

void TavoMelodyAudioProcessorEditor::handleOnboardingPageAction (const juce::String& url)
{
    // Actions are matched by substring. A URL containing "start" begins the first run, and every
    // other URL leaves onboarding; one containing "import" then also opens the file chooser.
    if (url.contains ("start"))
    {
        beginFirstRunFromOnboarding();
        return;
    }
    dismissOnboardingForCreativeWorkbench();
    if (url.contains ("import"))
        showImportMidiChooser();
}

std::vector<juce::Component*> TavoMelodyAudioProcessorEditor::listWorkbenchControls()
{
    // Pointers to members, plus each mode button and piano key, so they stay valid for the
    // editor's lifetime.
    std::vector<juce::Component*> controls {
        &titleLabel, &subtitleLabel, &hostContextLabel, &usageLabel, &accountButton, &privacyButton, &feedbackButton,
        &onboardingButton, &promptEditor, &statusLabel, &generateButton, &exportButton, &importMidiButton,
        &candidateSelector, &modelTierSelector, &keySelector, &scaleSelector, &styleSelector, &emotionSelector,
        &roleSelector, &instrumentSelector, &barsSelector, &densitySelector, &grooveSelector, &complexitySelector,
        &variationSelector, &operationSelector, &seedButton,
    };
    for (auto& button : modeButtons)
        controls.push_back (&button);
    for (auto& key : pianoKeys)
        controls.push_back (&key);
    return controls;
}

std::array<juce::Component*, 7> TavoMelodyAudioProcessorEditor::onboardingPageComponents()
{
    // The browser slot is null without a web engine, so callers skip null entries.
    return { &onboardingBackdrop, onboardingBrowser.get(), &onboardingTitleLabel, &onboardingBodyLabel,
             &onboardingImportButton, &onboardingSecondaryButton, &onboardingPrimaryButton };
}

void TavoMelodyAudioProcessorEditor::showOnboardingUnlessDone()
{
    const auto settings = audioProcessor.getUiState();
    // Shown only until a first success is recorded or the page has been skipped.
    setOnboardingVisible (! settings.onboardingFirstSuccessCompleted && ! settings.onboardingSkipped);
}

void TavoMelodyAudioProcessorEditor::setOnboardingVisible (bool visible)
{
    onboardingVisible = visible;
    // Texts are refreshed first, so the page shows the wording that matches cloudAvailable.
    refreshOnboardingContent();

    for (auto* control : workbenchControls)
        control->setVisible (! visible);
    // The retry button is hidden on either change.
    retryButton.setVisible (false);
    for (auto* component : onboardingPageComponents())
        if (component != nullptr)
            component->setVisible (visible);

    if (visible)
    {
        writeAndShowOnboardingPage();
        // Raised after the page is written, so the overlay covers the workbench controls.
        for (auto* component : onboardingPageComponents())
            if (component != nullptr)
                component->toFront (false);
    }
    else
    {
        // The intent selectors and the candidate selector show only as their
        // own rules allow.
        updateIntentControlVisibility();
        candidateSelector.setVisible (candidateSession.candidates.size() >= 2);
    }
    // Layout runs again because the candidate selector's bounds and the intent layout depend on
    // what is visible.
    resized();
    repaint();
}

// Rewrites the page file on every showing; when it cannot be written the web
// view keeps what it shows.
void TavoMelodyAudioProcessorEditor::writeAndShowOnboardingPage()
{
    if (onboardingBrowser == nullptr)
        return;
    const auto pageFile = tavo::melody::detail::onboardingPageFile();
    if (! tavo::melody::detail::writeOnboardingPage (pageFile, loadOnboardingHtml()))
        return;
    onboardingPagePath = pageFile.getFullPathName();
    onboardingBrowser->showPage (juce::URL (pageFile).toString (false));
}

void TavoMelodyAudioProcessorEditor::refreshOnboardingContent()
{
    const auto setButtonText = [] (juce::TextButton& button, const juce::String& text)
    {
        // Relabels only when the text differs.
        if (button.getButtonText() != text)
            button.setButtonText (text);
    };
    if (cloudAvailable)
    {
        onboardingTitleLabel.setText (utf8 ("第一次生成 MIDI"), juce::dontSendNotification);
        onboardingBodyLabel.setText (utf8 ("确认 BPM 和拍号 · 默认生成 1 bar 候选 · 导出 MIDI 后在 Finder 显示，再拖回 DAW 继续编辑"),
                                     juce::dontSendNotification);
        setButtonText (onboardingPrimaryButton, utf8 ("开始第一次生成"));
        setButtonText (onboardingSecondaryButton, utf8 ("进入主界面"));
    }
    else
    {
        onboardingTitleLabel.setText (utf8 ("云端引擎未配置"), juce::dontSendNotification);
        onboardingBodyLabel.setText (utf8 ("请配置本机 AI 会话或恢复 Tavo 会话；也可以进入主界面查看宿主 BPM、导入 MIDI，生成暂不可用。"),
                                     juce::dontSendNotification);
        setButtonText (onboardingPrimaryButton, utf8 ("进入主界面"));
        setButtonText (onboardingSecondaryButton, utf8 ("稍后处理"));
    }
}

void TavoMelodyAudioProcessorEditor::showOnboarding()
{
    auto settings = audioProcessor.getUiState();
    // Reopening clears the skipped flag unless the first success is recorded, so the page counts
    // as not yet done.
    if (! settings.onboardingFirstSuccessCompleted)
        audioProcessor.setOnboardingSkippedUnlessCompleted (false);
    setOnboardingVisible (true);
}

void TavoMelodyAudioProcessorEditor::dismissOnboardingForCreativeWorkbench()
{
    // Marks onboarding as skipped, so showOnboardingUnlessDone will not show it to the next
    // editor.
    audioProcessor.setOnboardingSkippedUnlessCompleted (true);
    setOnboardingVisible (false);
    setStatus (cloudAvailable ? utf8 ("已进入主界面 · 可随时从右上角重新打开引导")
                              : utf8 ("已进入主界面 · 云端生成暂不可用，请先恢复 Tavo 会话"));
}

void TavoMelodyAudioProcessorEditor::beginFirstRunFromOnboarding()
{
    // Sets mode 0 and a one-bar length, then stores the UI state before hiding the page so the
    // processor keeps the first-run settings.
    rebuildOperationChoicesForMode (0, false);
    updateModeRailState();
    updateIntentControlVisibility();
    barsSelector.setText ("1", juce::dontSendNotification);
    storeCurrentUiStateToProcessor();
    setOnboardingVisible (false);
    setStatus (utf8 ("首次生成路径：确认音乐意图后点击生成 MIDI，再导出并拖回 DAW"));
}
