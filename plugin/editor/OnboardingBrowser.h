#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>

// The onboarding page's web view. Page actions arrive as navigations to
// "tavomelody://" URLs (the scheme in any case): they go to the action
// callback and never load.
//
// On Linux the view runs WebKitGTK in a child process embedded through
// XEmbed; the editor creates one only when isOnboardingWebViewAvailable()
// says the engine can start, and otherwise paints the first-run card.
class OnboardingBrowser : public juce::WebBrowserComponent
{
public:
    explicit OnboardingBrowser (std::function<void (const juce::String&)> pageAction);
    ~OnboardingBrowser() override;

    // False for a page action (handed to the callback), true for any other URL.
    bool pageAboutToLoad (const juce::String& newURL) override;
    void pageFinishedLoading (const juce::String& url) override;
    bool pageLoadHadNetworkError (const juce::String& errorInfo) override;

    // Navigates to `url` (a page of our own, not a page action).
    void showPage (const juce::String& url);

    // True while a navigation may still report back from the web engine.
    bool isLoading() const noexcept { return loading; }

private:
    std::function<void (const juce::String&)> onPageAction;
    bool loading = true;   // the engine starts with a blank page of its own
};

// Destroys the view once the web engine has nothing left to report. JUCE's
// Linux view waits, while it is destroyed, for its reader thread, and that
// thread waits for the message thread to take each report of the engine
// (load started, load finished): destroying the view in the middle of a page
// load would wait forever. A view that is loading is hidden at once and
// destroyed from a later message, when its load has ended; one whose load
// has not ended after five seconds is left alive rather than risk the hang.
void retireOnboardingBrowser (std::unique_ptr<OnboardingBrowser> browser);

// True when a web view can exist in this process. On Linux JUCE 7's web view
// can hang the process when destroyed mid-load, so it is off unless a test
// allowed it (then: an X display and the WebKitGTK and GTK libraries JUCE
// opens at run time, kept loaded for the life of the process, since unloading
// them while WebKit's threads run would crash it).
bool isOnboardingWebViewAvailable();

namespace tavo::melody::detail
{
// Lets the live web-view tests create the view on Linux.
void allowOnboardingWebViewOnLinux (bool allowed);

// The view's navigation rule: a page action ("tavomelody://" in any case) goes
// to `onPageAction` (when set) and is refused; any other URL may load.
bool allowOnboardingNavigation (const juce::String& url, const std::function<void (const juce::String&)>& onPageAction);

// Opens every named library and keeps each one that opened loaded until the
// process ends; true when all of them opened.
bool openAndKeepLibraries (const juce::StringArray& names);
} // namespace tavo::melody::detail
