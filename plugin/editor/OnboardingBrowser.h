#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace tavo::melody::detail
{
class WebViewProcess;
struct WebViewEvent;
} // namespace tavo::melody::detail

// The onboarding page's web view. Page actions arrive as navigations to
// "tavomelody://" URLs (the scheme in any case): they go to the action
// callback and never load.
//
// The page is drawn by WebKitGTK in a program of our own
// (TavoMelodyOnboardingView, shipped beside the plug-in) whose window is
// embedded here through XEmbed; it starts with the first page shown, and
// every navigation it wants to make waits for pageAboutToLoad. The engine
// keeps its page while the view is hidden. When the engine cannot start,
// stops, or sends no window within ten seconds, the view tells its owner
// through `engineEnded` (the editor then paints the first-run card in its
// place).
class OnboardingBrowser : public juce::Component,
                          private juce::Timer
{
public:
    explicit OnboardingBrowser (std::function<void (const juce::String&)> pageAction,
                                std::function<void()> engineEnded = {});
    ~OnboardingBrowser() override;

    // False for a page action (handed to the callback), true for any other URL.
    virtual bool pageAboutToLoad (const juce::String& newURL);

    // Navigates to `url` (a page of our own, not a page action).
    void showPage (const juce::String& url);

    // True from showPage until the engine reports that load ended.
    bool isLoading() const noexcept { return loading; }
    // The URL of the last load the engine reported ended.
    const juce::String& getLoadedURL() const noexcept { return loadedURL; }
    // True once the engine's window is embedded.
    bool isShowingEngine() const noexcept { return embedded != nullptr; }
    // The engine's process id (-1 without one). For the tests.
    int engineProcessId() const noexcept;

    void resized() override;
    void visibilityChanged() override;

private:
    void startEngine();
    void attachEmbeddingWhileVisible();
    void handleEvent (const tavo::melody::detail::WebViewEvent& event);
    void handleEngineEnd();
    void timerCallback() override;

    std::function<void (const juce::String&)> onPageAction;
    std::function<void()> onEngineEnded;
    std::unique_ptr<juce::XEmbedComponent> embedded;
    std::unique_ptr<tavo::melody::detail::WebViewProcess> engine;
    juce::String loadedURL;
    bool loading = false;
    bool ended = false;
};

// True when a web view can exist here: an X display and the engine program
// beside the plug-in.
bool isOnboardingWebViewAvailable();

namespace tavo::melody::detail
{
// The engine program the editor starts: the one shipped beside the module
// unless a test named another (an empty file restores that).
juce::File onboardingViewProgram();
void overrideOnboardingViewProgram (const juce::File& program);

// How long a started engine may take to show its window before the view
// gives it up (and the editor shows the first-run card): 10 s, unless a test
// set another time (zero restores it).
std::chrono::milliseconds onboardingEngineStartLimit();
void overrideOnboardingEngineStartLimit (std::chrono::milliseconds limit);

// The view's navigation rule: a page action ("tavomelody://" in any case) goes
// to `onPageAction` (when set) and is refused; any other URL may load.
bool allowOnboardingNavigation (const juce::String& url, const std::function<void (const juce::String&)>& onPageAction);
} // namespace tavo::melody::detail
