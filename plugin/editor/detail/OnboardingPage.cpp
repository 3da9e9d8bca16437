#include "OnboardingPage.h"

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
    file.getParentDirectory().createDirectory();   // a failure shows in the write below

    const auto withCrLf = text.replace ("\r\n", "\n").replace ("\n", "\r\n");
    juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out (temporary.getFile());
        if (! out.openedOk())
            return false;
        const auto bytes = withCrLf.toUTF8();
        if (! out.write (bytes.getAddress(), bytes.sizeInBytes() - 1))
            return false;
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    return temporary.overwriteTargetFileWithTemporary();
}
} // namespace tavo::melody::detail
