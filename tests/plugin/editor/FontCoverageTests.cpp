// Every interface text has real glyphs: in the embedded pixel face (uiFont)
// and in the CJK system face (bodyFont and monoFont). JUCE on Linux draws a
// box for a missing glyph, so coverage is checked with FreeType directly.
#include "editor/TavoLookAndFeel.h"

#include <BinaryData.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <set>

namespace
{
const juce::File sourceRoot { TAVO_SOURCE_DIR };
const juce::File cjkFontFolder { "/usr/share/fonts/truetype/lxgw-wenkai" };

// The string literals of a source file that hold characters beyond ASCII
// (every one reaches the screen through the UTF-8 helper).
juce::StringArray nonAsciiLiterals (const juce::File& file)
{
    juce::StringArray texts;
    juce::StringArray lines;
    lines.addLines (file.loadFileAsString());
    for (const auto& line : lines)
    {
        if (line.trimStart().startsWith ("//"))
            continue;
        for (int open = line.indexOfChar ('"'); open >= 0;)
        {
            const int close = line.indexOfChar (open + 1, '"');
            if (close < 0)
                break;
            const auto literal = line.substring (open + 1, close);
            for (auto p = literal.getCharPointer(); ! p.isEmpty(); ++p)
                if (*p > 0x7f)
                {
                    texts.add (literal);
                    break;
                }
            open = line.indexOfChar (close + 1, '"');
        }
    }
    return texts;
}

std::set<juce::juce_wchar> interfaceCharacters()
{
    juce::StringArray texts;
    texts.addLines (sourceRoot.getChildFile ("plugin/resources/ui-strings.txt").loadFileAsString());
    for (const auto& file : sourceRoot.getChildFile ("plugin/editor").findChildFiles (juce::File::findFiles, true, "*.cpp"))
        texts.addArray (nonAsciiLiterals (file));

    std::set<juce::juce_wchar> characters;
    for (const auto& text : texts)
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
            if (*p >= 0x20)
                characters.insert (*p);
    return characters;
}

class FreeTypeFace
{
public:
    FreeTypeFace (const void* data, size_t size)
    {
        if (FT_Init_FreeType (&library) == 0)
            FT_New_Memory_Face (library, static_cast<const FT_Byte*> (data), (FT_Long) size, 0, &face);
    }
    ~FreeTypeFace()
    {
        if (face != nullptr)
            FT_Done_Face (face);
        if (library != nullptr)
            FT_Done_FreeType (library);
    }
    bool loaded() const { return face != nullptr; }
    bool hasGlyph (juce::juce_wchar c) const { return FT_Get_Char_Index (face, (FT_ULong) c) != 0; }

private:
    FT_Library library = nullptr;
    FT_Face face = nullptr;
};

juce::String missingIn (const FreeTypeFace& face, const std::set<juce::juce_wchar>& characters)
{
    juce::String missing;
    for (const auto c : characters)
        if (! face.hasGlyph (c))
            missing << juce::String::charToString (c);
    return missing;
}

TEST (FontCoverage, InterfaceTextsAreCollectedFromTheListAndTheSources)
{
    const auto characters = interfaceCharacters();
    EXPECT_GT (characters.size(), 300u);
    EXPECT_TRUE (characters.count (0x751F) == 1);   // 生, from both
    EXPECT_TRUE (characters.count (0xFF1A) == 1);   // full-width colon
}

TEST (FontCoverage, EmbeddedPixelFaceHasEveryInterfaceGlyph)
{
    const FreeTypeFace face (BinaryData::TavoPixelUi_otf, (size_t) BinaryData::TavoPixelUi_otfSize);
    ASSERT_TRUE (face.loaded());
    EXPECT_EQ (missingIn (face, interfaceCharacters()), juce::String());
    EXPECT_FALSE (face.hasGlyph (0xE000));   // the check does tell a missing glyph
    EXPECT_TRUE (pixelTypefaceAvailable());
}

TEST (FontCoverage, SystemFacesAreFoundByNameAndHaveEveryInterfaceGlyph)
{
    const auto families = juce::Font::findAllTypefaceNames();
    EXPECT_TRUE (families.contains (cjkSystemFamilyName()));
    EXPECT_TRUE (families.contains (cjkMonospacedFamilyName()));
    EXPECT_EQ (bodyFont (12.0f).getTypefacePtr()->getName(), cjkSystemFamilyName());
    EXPECT_EQ (monoFont (12.0f, 1).getTypefacePtr()->getName(), cjkMonospacedFamilyName());
    EXPECT_EQ (juce::Font::getFallbackFontName(), cjkSystemFamilyName());

    for (const auto* name : { "LXGWWenKai-Regular.ttf", "LXGWWenKaiMono-Regular.ttf", "LXGWWenKaiMono-Bold.ttf" })
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (cjkFontFolder.getChildFile (name).loadFileAsData (bytes)) << name;
        const FreeTypeFace face (bytes.getData(), bytes.getSize());
        ASSERT_TRUE (face.loaded()) << name;
        EXPECT_EQ (missingIn (face, interfaceCharacters()), juce::String()) << name;
    }
}

TEST (FontCoverage, FontsWithoutAFamilyDrawInTheSystemFace)
{
    useCjkSystemFaceForDefaultFonts();
    EXPECT_EQ (juce::Font (13.0f).getTypefacePtr()->getName(), cjkSystemFamilyName());
    EXPECT_EQ (TavoLookAndFeel().getTypefaceForFont (juce::Font (13.0f))->getName(), cjkSystemFamilyName());
}

TEST (FontCoverage, UiFontKeepsThePixelFaceForBoldRequests)
{
    const auto plain = uiFont (12.0f);
    const auto bold = uiFont (12.0f, 1);
    EXPECT_EQ (plain.getTypefacePtr().get(), bold.getTypefacePtr().get());
    EXPECT_FLOAT_EQ (bold.getHeight(), 12.0f);
}
} // namespace
