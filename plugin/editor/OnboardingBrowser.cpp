#include "OnboardingBrowser.h"

#include <utility>

OnboardingBrowser::OnboardingBrowser (std::function<void (const juce::String&)> pageAction)
    : onPageAction (std::move (pageAction))
{
}

OnboardingBrowser::~OnboardingBrowser() = default;

bool OnboardingBrowser::pageAboutToLoad (const juce::String& newURL)
{
    if (! newURL.startsWithIgnoreCase ("tavomelody://"))
        return true;
    if (onPageAction)
        onPageAction (newURL);
    return false;
}
