#include "editor/OnboardingBrowser.h"

#include "editor/detail/WebViewProcess.h"

#include "melody/common/BundledPrograms.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace
{
using tavo::melody::detail::WebViewEvent;

// JUCE's embedding posts a message that points at it whenever the embedded
// window reports a new size, and deleting it while such a message waits
// would leave that message pointing at nothing. Once the window is let go no
// more are posted, and the messages already waiting run before this one,
// which deletes it.
void retireEmbedding (std::unique_ptr<juce::XEmbedComponent> embedded)
{
    if (embedded == nullptr)
        return;
    embedded->removeClient();
    if (auto* parent = embedded->getParentComponent())
        parent->removeChildComponent (embedded.get());
    embedded->setVisible (false);
    std::shared_ptr<juce::XEmbedComponent> owned (std::move (embedded));
    juce::MessageManager::callAsync ([owned] {});
}
} // namespace

OnboardingBrowser::OnboardingBrowser (std::function<void (const juce::String&)> pageAction,
                                      std::function<void()> engineEnded)
    : onPageAction (std::move (pageAction)), onEngineEnded (std::move (engineEnded))
{
    setOpaque (false);
}

OnboardingBrowser::~OnboardingBrowser()
{
    stopTimer();
    retireEmbedding (std::move (embedded));   // while the engine's window still exists
    engine.reset();   // bounded: see WebViewProcess
}

bool OnboardingBrowser::pageAboutToLoad (const juce::String& newURL)
{
    return tavo::melody::detail::allowOnboardingNavigation (newURL, onPageAction);
}

void OnboardingBrowser::showPage (const juce::String& url)
{
    if (ended)
        return;
    startEngine();
    loading = true;
    engine->load (url);
}

// The engine starts with the first page shown: an editor whose guide stays
// closed never starts one.
void OnboardingBrowser::startEngine()
{
    if (engine != nullptr)
        return;
    juce::Component::SafePointer<OnboardingBrowser> self (this);
    engine = std::make_unique<tavo::melody::detail::WebViewProcess> (
        tavo::melody::detail::onboardingViewProgram(),
        tavo::melody::detail::WebViewProcess::Handlers {
            [self] (const WebViewEvent& event) { if (self != nullptr) self->handleEvent (event); },
            [self] { if (self != nullptr) self->handleEngineEnd(); } });
    startTimer (int (tavo::melody::detail::onboardingEngineStartLimit().count()));
}

int OnboardingBrowser::engineProcessId() const noexcept
{
    return engine != nullptr ? engine->processId() : -1;
}

void OnboardingBrowser::resized()
{
    if (embedded != nullptr)
        embedded->setBounds (getLocalBounds());
}

void OnboardingBrowser::visibilityChanged()
{
    attachEmbeddingWhileVisible();
}

// JUCE's embedding keeps the engine's window on screen for as long as it sits
// in a window of ours, whatever its visibility: a hidden view takes it out of
// the window (the engine keeps its page) and puts it back when shown again.
void OnboardingBrowser::attachEmbeddingWhileVisible()
{
    if (embedded == nullptr)
        return;
    const bool attached = embedded->getParentComponent() == this;
    if (isVisible() && ! attached)
    {
        addAndMakeVisible (*embedded);
        resized();
    }
    else if (! isVisible() && attached)
    {
        removeChildComponent (embedded.get());
    }
}

void OnboardingBrowser::handleEvent (const WebViewEvent& event)
{
    switch (event.kind)
    {
        case WebViewEvent::Kind::window:
            if (embedded != nullptr)
                return;
            stopTimer();
            embedded = std::make_unique<juce::XEmbedComponent> ((unsigned long) event.number, false, false);
            attachEmbeddingWhileVisible();
            return;
        case WebViewEvent::Kind::ask:
            engine->decide (event.number, pageAboutToLoad (event.url));
            return;
        case WebViewEvent::Kind::loaded:
            loading = false;
            loadedURL = event.url;
            return;
    }
}

void OnboardingBrowser::timerCallback()
{
    // No window within the limit: an engine that is stuck starting counts as ended.
    stopTimer();
    handleEngineEnd();
}

void OnboardingBrowser::handleEngineEnd()
{
    if (std::exchange (ended, true))
        return;
    stopTimer();
    loading = false;
    retireEmbedding (std::move (embedded));
    if (onEngineEnded)
        onEngineEnded();
}

namespace tavo::melody::detail
{
namespace
{
std::mutex programMutex;
juce::File programOverride;

constexpr std::chrono::milliseconds engineStartLimit { 10000 };
std::atomic<std::int64_t> engineStartLimitOverrideMs { 0 };
} // namespace

std::chrono::milliseconds onboardingEngineStartLimit()
{
    const auto overridden = engineStartLimitOverrideMs.load();
    return overridden > 0 ? std::chrono::milliseconds (overridden) : engineStartLimit;
}

void overrideOnboardingEngineStartLimit (std::chrono::milliseconds limit)
{
    engineStartLimitOverrideMs = limit.count();
}

juce::File onboardingViewProgram()
{
    {
        const std::lock_guard<std::mutex> lock (programMutex);
        if (programOverride != juce::File())
            return programOverride;
    }
    return findBundledProgram (onboardingViewFileName);
}

void overrideOnboardingViewProgram (const juce::File& program)
{
    const std::lock_guard<std::mutex> lock (programMutex);
    programOverride = program;
}

bool allowOnboardingNavigation (const juce::String& url, const std::function<void (const juce::String&)>& onPageAction)
{
    if (! url.startsWithIgnoreCase ("tavomelody://"))
        return true;
    if (onPageAction)
        onPageAction (url);
    return false;
}
} // namespace tavo::melody::detail

bool isOnboardingWebViewAvailable()
{
    const char* display = std::getenv ("DISPLAY");
    if (display == nullptr || *display == '\0')
        return false;
    return tavo::melody::detail::onboardingViewProgram() != juce::File();
}
