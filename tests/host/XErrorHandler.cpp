// Xlib's default error handler exits the process; a bare Xvfb without a window
// manager answers some of the plug-in window's requests with errors, as a
// DAW's own handler would absorb them.
#include <X11/Xlib.h>

namespace
{
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

void installXErrorHandler()
{
    XSetErrorHandler (ignoreXError);
}
