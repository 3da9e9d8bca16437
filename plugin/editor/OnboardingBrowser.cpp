#include "OnboardingBrowser.h"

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
    return tavo::melody::detail::allowOnboardingNavigation (newURL, onPageAction);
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

bool isOnboardingWebViewAvailable()
{
   #if JUCE_LINUX || JUCE_BSD
    static const bool available = []
    {
        const char* display = std::getenv ("DISPLAY");
        if (display == nullptr || *display == '\0')
            return false;
        // The same names JUCE's web view opens.
        return tavo::melody::detail::openAndKeepLibraries ({ "libwebkit2gtk-4.0.so", "libgtk-3.so" });
    }();
    return available;
   #elif JUCE_WEB_BROWSER
    return true;
   #else
    return false;
   #endif
}
