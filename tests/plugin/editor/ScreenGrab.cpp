// Reads the whole X screen back, windows of other processes included (the
// onboarding page is drawn by the web engine's own process into a window
// embedded in the editor, which a component snapshot does not contain).
#include "EditorTestSupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace tavo::melody::test
{
namespace
{
// The bits of `mask` moved down to an 8-bit channel.
juce::uint8 channel (unsigned long pixel, unsigned long mask)
{
    if (mask == 0)
        return 0;
    int shift = 0;
    while (((mask >> shift) & 1u) == 0)
        ++shift;
    const unsigned long value = (pixel & mask) >> shift;
    const unsigned long maximum = mask >> shift;
    return (juce::uint8) ((value * 255u + maximum / 2) / maximum);
}
} // namespace

juce::Image grabScreen()
{
    const std::unique_ptr<Display, int (*) (Display*)> display (XOpenDisplay (nullptr), XCloseDisplay);
    if (display == nullptr)
        return {};
    const int screen = DefaultScreen (display.get());
    const Window root = RootWindow (display.get(), screen);
    const int width = DisplayWidth (display.get(), screen);
    const int height = DisplayHeight (display.get(), screen);
    struct ImageDeleter
    {
        void operator() (XImage* image) const { XDestroyImage (image); }   // a macro: no function to point at
    };
    const std::unique_ptr<XImage, ImageDeleter> shot (
        XGetImage (display.get(), root, 0, 0, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap));
    if (shot == nullptr)
        return {};

    juce::Image image (juce::Image::RGB, width, height, false);
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const unsigned long pixel = XGetPixel (shot.get(), x, y);
            pixels.setPixelColour (x, y, juce::Colour (channel (pixel, shot->red_mask), channel (pixel, shot->green_mask),
                                                       channel (pixel, shot->blue_mask)));
        }
    return image;
}
} // namespace tavo::melody::test
