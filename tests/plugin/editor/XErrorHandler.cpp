// Xlib's own error handler exits the process; a bare Xvfb answers some window
// manager requests with errors, so the tests count them instead.
#include "EditorTestSupport.h"

#include <X11/Xlib.h>

#include <atomic>

namespace
{
std::atomic<int> xErrors { 0 };

int countXError (Display*, XErrorEvent*)
{
    ++xErrors;
    return 0;
}
} // namespace

namespace tavo::melody::test
{
void installXErrorHandler()
{
    XSetErrorHandler (countXError);
}

int xErrorCount()
{
    return xErrors.load();
}
} // namespace tavo::melody::test
