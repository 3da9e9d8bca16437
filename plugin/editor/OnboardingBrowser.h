#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The onboarding page's view. Page actions arrive as navigations to
// "tavomelody://" URLs: they go to the action callback and never load.
//
// This build is made without a web engine (JUCE_WEB_BROWSER=0), so the editor
// creates no view and paints the first-run card in its place.
class OnboardingBrowser : public juce::Component
{
public:
    explicit OnboardingBrowser (std::function<void (const juce::String&)> pageAction);
    ~OnboardingBrowser() override;

    // False for a page action (handed to the callback), true for any other URL.
    bool pageAboutToLoad (const juce::String& newURL);

private:
    std::function<void (const juce::String&)> onPageAction;
};
