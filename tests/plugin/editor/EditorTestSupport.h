#pragma once

#include <cstdlib>

#include "editor/PluginEditor.h"

#include "melody/common/Utf8.h"
#include "melody/telemetry/OwnedAsyncWorker.h"
#include "workbench/WorkbenchPitchKeys.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <vector>

namespace juce
{
// JUCE's own message pump step (juce_events, Linux): runs one pending message
// or waits for one when asked to.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace tavo::melody::test
{
// Counts X protocol errors instead of letting Xlib exit the process.
void installXErrorHandler();
int xErrorCount();

// The whole X screen as it is now; invalid when it cannot be read.
juce::Image grabScreen();

// A new folder of this process alone below the temporary folder (tests run in
// parallel processes: a name merely free when looked at may be taken by
// another test at the same moment).
inline juce::File uniqueTemporaryFolder (const char* prefix)
{
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile (juce::String (prefix) + "-XXXXXX").getFullPathName().toStdString();
    if (::mkdtemp (pattern.data()) == nullptr)
        return {};
    return juce::File (juce::String (pattern));
}

// Runs the message loop until `done` holds or the time is up; returns `done()`.
inline bool pumpMessagesUntil (const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds (5))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (! done() && std::chrono::steady_clock::now() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
    return done();
}

// A component of the window found by its component name among the editor's
// children ("GenerateButton", "ModeButton3", "PianoKey1Black", "UsageLabel",
// ...): what a user sees of it needs no access to the editor's members.
template <typename ComponentType>
ComponentType& namedChild (juce::Component& editor, const juce::String& name)
{
    for (auto* child : editor.getChildren())
        if (child->getName() == name)
            if (auto* found = dynamic_cast<ComponentType*> (child))
                return *found;
    ADD_FAILURE() << "no child component named " << name;
    static ComponentType standIn;
    return standIn;
}

inline juce::TextButton& namedButton (juce::Component& editor, const juce::String& name)
{
    return namedChild<juce::TextButton> (editor, name);
}

// A generation runs while the generate button offers to stop it.
inline bool generationRuns (juce::Component& editor)
{
    return namedButton (editor, "GenerateButton").getButtonText() == tavo::melody::utf8 ("停止生成");
}

// The twelve keys that are lit, 0 = C ... 11 = B.
inline std::vector<int> litKeys (juce::Component& editor)
{
    std::vector<int> lit;
    for (int k = 0; k < 12; ++k)
        if (namedButton (editor, tavo::melody::pianoKeyName (k)).getToggleState())
            lit.push_back (k);
    return lit;
}

// Puts the editor in a window of its own on the X server, as a host does.
inline void showInWindow (juce::Component& editor)
{
    editor.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor.setVisible (true);
}

inline bool hasXDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

// True once the process has ended: gone, or ended and not yet collected (a
// killed child that does not end within its grace is collected only at a
// later start, so it may stay a zombie for as long as nothing starts).
inline bool processHasEnded (int pid)
{
    if (pid <= 0)
        return false;
    if (::kill (pid, 0) != 0)
        return errno == ESRCH;
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    return stat.fromLastOccurrenceOf (")", false, false).trimStart().startsWithChar ('Z');
}

// Holds a worker's thread until released, so that a test decides when the
// tasks behind it run. The gate outlives its task: destroying it waits until
// the worker has left it (a worker still waking up inside a destroyed gate
// would lock a mutex that is gone).
class WorkerGate
{
public:
    explicit WorkerGate (OwnedAsyncWorker& worker)
    {
        const bool posted = worker.post ([this] (std::stop_token)
        {
            std::unique_lock lock (mutex);
            running = true;
            changed.notify_all();
            changed.wait (lock, [this] { return released; });
            left = true;
            changed.notify_all();
        });
        EXPECT_TRUE (posted);
        std::unique_lock lock (mutex);
        if (! posted)
        {
            left = true;
            return;
        }
        changed.wait (lock, [this] { return running; });
    }

    ~WorkerGate()
    {
        release();
        std::unique_lock lock (mutex);
        changed.wait (lock, [this] { return left; });
    }

    void release()
    {
        const std::lock_guard lock (mutex);
        released = true;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool running = false, released = false, left = false;
};

// Writes `image` as a PNG file of that name into the build folder's
// screenshot folder, for a look.
inline void savePng (const juce::Image& image, const juce::String& name)
{
    const auto file = juce::File (TAVO_EDITOR_SCREENSHOT_DIR).getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    juce::PNGImageFormat().writeImageToStream (image, out);
}

// Number of pixels (of the area both images cover) whose channels differ by
// more than a small tolerance.
inline int differingPixels (const juce::Image& a, const juce::Image& b)
{
    int count = 0;
    for (int y = 0; y < std::min (a.getHeight(), b.getHeight()); ++y)
        for (int x = 0; x < std::min (a.getWidth(), b.getWidth()); ++x)
        {
            const auto p = a.getPixelAt (x, y);
            const auto q = b.getPixelAt (x, y);
            if (std::abs (p.getRed() - q.getRed()) + std::abs (p.getGreen() - q.getGreen()) + std::abs (p.getBlue() - q.getBlue()) > 30)
                ++count;
        }
    return count;
}

inline void pumpPendingMessages()
{
    for (int i = 0; i < 200 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}
} // namespace tavo::melody::test
