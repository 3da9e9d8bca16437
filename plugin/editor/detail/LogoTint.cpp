/*
 * Recolours a decoded logo into a fresh ARGB image of one ink colour. A sparse sample first
 * decides whether the image has transparency. Each pixel's perceived brightness and alpha then
 * become the ink's alpha.
 */
#include "editor/detail/LogoTint.h"

#include <algorithm>
#include <cmath>

namespace tavo::melody::detail
{
juce::Image tintLogoImage (const juce::Image& decoded, juce::Colour inkColour)
{
    if (! decoded.isValid() || decoded.getWidth() <= 0 || decoded.getHeight() <= 0)
        return {};

    const int w = decoded.getWidth();
    const int h = decoded.getHeight();
    const juce::Image::BitmapData source (decoded, juce::Image::BitmapData::readOnly);

    // getPixelColour gives colours that are not premultiplied, for every pixel
    // format (a single-channel image reads as white with its value as alpha).
    bool hasTransparency = false;
    // Only every eighth pixel in each direction is sampled. A single sample below 98% opacity
    // marks the image as a mark on transparency.
    for (int y = 0; y < h && ! hasTransparency; y += 8)
        for (int x = 0; x < w && ! hasTransparency; x += 8)
            if (source.getPixelColour (x, y).getAlpha() / 255.0f < 0.98f)
                hasTransparency = true;

    juce::Image tinted (juce::Image::ARGB, w, h, true);
    juce::Image::BitmapData target (tinted, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < h; ++y)
    {
        for (int x = 0; x < w; ++x)
        {
            const auto c = source.getPixelColour (x, y);
            const float r = c.getFloatRed(), g = c.getFloatGreen(), b = c.getFloatBlue(), a = c.getFloatAlpha();
            const float brightness = std::sqrt (0.241f * r * r + 0.691f * g * g + 0.068f * b * b);
            // With transparency, light pixels keep ink; otherwise dark ones do. For example, an
            // opaque black pixel in an opaque image has brightness 0, so its mask is 1 and it gets
            // full ink.
            const float mask = std::clamp (hasTransparency ? brightness * a : (1.0f - brightness) * a, 0.0f, 1.0f);
            // Masked-out pixels are skipped and stay transparent, because the target was cleared
            // when it was created.
            if (mask <= 0.0f)
                continue;
            const auto alpha = (juce::uint8) std::lround (mask * 255.0f);
            target.setPixelColour (x, y, inkColour.withAlpha (alpha));
        }
    }
    return tinted;
}
} // namespace tavo::melody::detail
