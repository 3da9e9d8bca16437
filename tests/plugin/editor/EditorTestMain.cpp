// The editor tests' own main: a temporary HOME, an X error handler installed
// before JUCE opens the display (a bare Xvfb without a window manager answers
// some window-manager requests with errors that Xlib's default handler turns
// into an exit), and JUCE's GUI initialised on this thread, which becomes the
// message thread.
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

int main (int argc, char** argv)
{
    std::setlocale (LC_ALL, "C.UTF-8");

    // The onboarding web view runs WebKitGTK in forked processes, which would
    // outlive a crashed or finished test: they share this process's own
    // group, which is ended with the tests.
    setpgid (0, 0);

    std::string home = (std::filesystem::temp_directory_path() / "tavo-editor-home-XXXXXX").string();
    if (mkdtemp (home.data()) == nullptr)
        return 2;
    setenv ("HOME", home.c_str(), 1);

    tavo::melody::test::installXErrorHandler();

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI gui;
        ::testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }
    std::error_code ignored;
    std::filesystem::remove_all (home, ignored);
    std::signal (SIGTERM, SIG_IGN);
    kill (0, SIGTERM);
    return result;
}
