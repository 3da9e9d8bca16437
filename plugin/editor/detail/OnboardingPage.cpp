/*
 * Builds the onboarding page by inlining the font's bytes as Base64, and writes the page to a
 * fixed file in the user's application-data folder.
 */
#include "editor/detail/OnboardingPage.h"

#include "melody/common/PosixFiles.h"

namespace tavo::melody::detail
{
juce::String buildOnboardingHtml (const juce::String& pageTemplate, const void* fontData, std::size_t fontSize)
{
    return pageTemplate.replace (onboardingFontPlaceholder, juce::Base64::toBase64 (fontData, fontSize));
}

juce::File onboardingPageFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Tavo Melody")
        .getChildFile ("TavoMelodyOnboarding.html");
}

bool writeOnboardingPage (const juce::File& file, const juce::String& text)
{
    createOwnerOnlyFolder (file.getParentDirectory());   // a failure shows in the write below

    // Line ends are normalised first so existing CR LF pairs are not doubled: "a\r\nb" becomes
    // "a\nb", then "a\r\nb".
    const auto withCrLf = text.replace ("\r\n", "\n").replace ("\n", "\r\n");
    const auto bytes = withCrLf.toUTF8();
    // The size less one drops the terminating null counted in the UTF-8 block.
    return replaceFileContent (file, std::string_view (bytes.getAddress(), bytes.sizeInBytes() - 1));
}
} // namespace tavo::melody::detail
