#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace tavo::melody::detail
{
// The page template's placeholder for the interface font's bytes.
inline constexpr const char* onboardingFontPlaceholder = "__TAVO_PIXEL_UI__";

// The page with every font placeholder replaced by the standard Base64 text
// (RFC 4648 alphabet, "=" padded) of the font's bytes.
juce::String buildOnboardingHtml (const juce::String& pageTemplate, const void* fontData, std::size_t fontSize);

// "TavoMelodyOnboarding.html" in the "Tavo Melody" folder of the user's
// application-data folder.
juce::File onboardingPageFile();

// Writes `text` to `file` as UTF-8 without byte-order mark with CR LF line
// ends, through a temporary file beside it that is then renamed over it: the
// file is either replaced whole or left as it was. The file and the parent
// folder it creates are owner-only.
bool writeOnboardingPage (const juce::File& file, const juce::String& text);
} // namespace tavo::melody::detail
