#include "OnboardingBrowser.h"

#include <atomic>

#include <cstdlib>
#include <utility>

namespace
{
juce::WebBrowserComponent::Options onboardingBrowserOptions()
{
    return juce::WebBrowserComponent::Options {}
        .withBackend (juce::WebBrowserComponent::Options::Backend::defaultBackend)
        .withKeepPageLoadedWhenBrowserIsHidden();
}
} // namespace

OnboardingBrowser::OnboardingBrowser (std::function<void (const juce::String&)> pageAction)
    : juce::WebBrowserComponent (onboardingBrowserOptions()),
      onPageAction (std::move (pageAction))
{
}

OnboardingBrowser::~OnboardingBrowser() = default;

bool OnboardingBrowser::pageAboutToLoad (const juce::String& newURL)
{
    const bool allowed = tavo::melody::detail::allowOnboardingNavigation (newURL, onPageAction);
    loading = loading || allowed;
    return allowed;
}

void OnboardingBrowser::pageFinishedLoading (const juce::String&)
{
    loading = false;
}

bool OnboardingBrowser::pageLoadHadNetworkError (const juce::String&)
{
    loading = false;
    return false;   // no error page: it would be one more navigation
}

void OnboardingBrowser::showPage (const juce::String& url)
{
    loading = true;
    goToURL (url);
}

namespace
{
class BrowserRetirement : private juce::Timer
{
public:
    explicit BrowserRetirement (std::unique_ptr<OnboardingBrowser> b) : browser (std::move (b))
    {
        startTimer (20);
    }

private:
    void timerCallback() override
    {
        if (! browser->isLoading())
        {
            stopTimer();
            delete this;
            return;
        }
        // A load that never ends (a view that was never on screen may not
        // finish one): rather than risk hanging the message thread, the view
        // is left to live until the process ends.
        if (++ticks >= 250)
            stopTimer();
    }

    std::unique_ptr<OnboardingBrowser> browser;
    int ticks = 0;
};
} // namespace

void retireOnboardingBrowser (std::unique_ptr<OnboardingBrowser> browser)
{
    if (browser == nullptr)
        return;
    if (auto* parent = browser->getParentComponent())
        parent->removeChildComponent (browser.get());
    browser->setVisible (false);
    if (! browser->isLoading())
        return;
    new BrowserRetirement (std::move (browser));
}

namespace tavo::melody::detail
{
bool allowOnboardingNavigation (const juce::String& url, const std::function<void (const juce::String&)>& onPageAction)
{
    if (! url.startsWithIgnoreCase ("tavomelody://"))
        return true;
    if (onPageAction)
        onPageAction (url);
    return false;
}

bool openAndKeepLibraries (const juce::StringArray& names)
{
    bool all = true;
    for (const auto& name : names)
    {
        // Deliberately never closed: see isOnboardingWebViewAvailable().
        auto* library = new juce::DynamicLibrary();
        if (! library->open (name))
        {
            delete library;
            all = false;
        }
    }
    return all;
}
} // namespace tavo::melody::detail

namespace
{
std::atomic<bool> webViewAllowedOnLinux { false };
} // namespace

void tavo::melody::detail::allowOnboardingWebViewOnLinux (bool allowed)
{
    webViewAllowedOnLinux = allowed;
}

bool isOnboardingWebViewAvailable()
{
   #if JUCE_LINUX || JUCE_BSD
    // JUCE 7's Linux web view can hang its process for good when it is
    // destroyed while a page still loads (seen with a host closing the
    // editor), so a plug-in does not create one: the first-run card shows
    // instead. Only the live web-view tests turn it on.
    if (! webViewAllowedOnLinux.load())
        return false;
    const char* display = std::getenv ("DISPLAY");
    if (display == nullptr || *display == '\0')
        return false;
    // The same names JUCE's web view opens.
    static const bool librariesOpen =
        tavo::melody::detail::openAndKeepLibraries ({ "libwebkit2gtk-4.0.so", "libgtk-3.so" });
    return librariesOpen;
   #elif JUCE_WEB_BROWSER
    return true;
   #else
    return false;
   #endif
}
