// Every interface text has real glyphs: in the embedded pixel face (uiFont)
// and in the CJK system face (bodyFont and monoFont). JUCE on Linux draws a
// box for a missing glyph, so coverage is checked with FreeType directly.
#include "editor/FallbackTypeface.h"
#include "editor/TavoLookAndFeel.h"

#include "melody/common/Utf8.h"

#include <BinaryData.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <set>
#include <vector>

namespace
{
// The source tree root, so the string list and the editor sources are read directly from it.
const juce::File sourceRoot { TAVO_SOURCE_DIR };
// The system CJK font files are loaded from this fixed folder.
const juce::File cjkFontFolder { "/usr/share/fonts/truetype/lxgw-wenkai" };

// The string literals of a source file that hold characters beyond ASCII
// (every one reaches the screen through the UTF-8 helper).
juce::StringArray nonAsciiLiterals (const juce::File& file)
{
    // Quotes are paired in order along each line. The text between the first and second quote is
    // one literal, the third quote opens the next, and an unmatched quote ends the scan of that
    // line.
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
            // A literal is added once if any of its characters is above 0x7f.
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

// Collects every distinct character from 0x20 upward, taken from the string list and from the
// non-ASCII literals of every editor .cpp found recursively. Tabs and other control characters are
// dropped.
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

// Owns a FreeType library and one face loaded from memory, so coverage is checked without JUCE's
// renderer. If either init fails the pointer stays null and loaded() is false. FreeType reads the
// caller's buffer in place, so the buffer must outlive the object.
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
    // Index 0 is FreeType's missing-glyph index, so any other index means the face maps the
    // character. Callers check loaded() first.
    bool hasGlyph (juce::juce_wchar c) const { return FT_Get_Char_Index (face, (FT_ULong) c) != 0; }

    // Every character the face maps to a glyph.
    std::vector<juce::juce_wchar> characters() const
    {
        std::vector<juce::juce_wchar> mapped;
        FT_UInt index = 0;
        // FreeType walks the charmap in ascending code order and signals the end with index 0.
        for (auto c = FT_Get_First_Char (face, &index); index != 0; c = FT_Get_Next_Char (face, c, &index))
            mapped.push_back ((juce::juce_wchar) c);
        return mapped;
    }

private:
    FT_Library library = nullptr;
    FT_Face face = nullptr;
};

// The uncovered characters come out in ascending order, so an empty result means full coverage,
// and a failure message lists exactly what is missing.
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
    // A lower bound that fails if little or nothing was read.
    EXPECT_GT (characters.size(), 300u);
    EXPECT_TRUE (characters.count (0x751F) == 1);   // 生, from both
    EXPECT_TRUE (characters.count (0xFF1A) == 1);   // full-width colon
}

TEST (FontCoverage, EmbeddedPixelFaceHasEveryInterfaceGlyph)
{
    const FreeTypeFace face (BinaryData::TavoPixelUi_otf, (size_t) BinaryData::TavoPixelUi_otfSize);
    ASSERT_TRUE (face.loaded());
    EXPECT_EQ (missingIn (face, interfaceCharacters()), juce::String());
    // U+E000 starts the Private Use Area. The face does not map it, which shows that a missing
    // glyph is detected.
    EXPECT_FALSE (face.hasGlyph (0xE000));   // the check does tell a missing glyph
    EXPECT_TRUE (pixelTypefaceAvailable());
}

TEST (FontCoverage, SystemFacesAreFoundByNameAndHaveEveryInterfaceGlyph)
{
    // Both CJK families must be installed and found by name. bodyFont and monoFont must resolve to
    // them, and JUCE's fallback font name must be the body family.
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
        // The bytes live in the same loop body as the face, so the memory FreeType reads stays
        // valid until the face is released.
        const FreeTypeFace face (bytes.getData(), bytes.getSize());
        ASSERT_TRUE (face.loaded()) << name;
        EXPECT_EQ (missingIn (face, interfaceCharacters()), juce::String()) << name;
    }
}

TEST (FontCoverage, FontsWithoutAFamilyDrawInTheSystemFace)
{
    // After this call a Font with no family resolves to the CJK system face, both directly and
    // through the look and feel.
    useCjkSystemFaceForDefaultFonts();
    EXPECT_EQ (juce::Font (13.0f).getTypefacePtr()->getName(), cjkSystemFamilyName());
    EXPECT_EQ (TavoLookAndFeel().getTypefaceForFont (juce::Font (13.0f))->getName(), cjkSystemFamilyName());
}

// A bold flag must not make uiFont switch to another typeface: the pointer is identical and the
// height is unchanged.
TEST (FontCoverage, UiFontKeepsThePixelFaceForBoldRequests)
{
    const auto plain = uiFont (12.0f);
    const auto bold = uiFont (12.0f, 1);
    EXPECT_EQ (plain.getTypefacePtr().get(), bold.getTypefacePtr().get());
    EXPECT_FLOAT_EQ (bold.getHeight(), 12.0f);
}
//==============================================================================
// The interface face falls back character by character: candidate titles and
// file names hold characters the pixel subset lacks.

const juce::StringArray foreignTitles { tavo::melody::utf8 ("Café Noir"), tavo::melody::utf8 ("龍の舞"),
                                        tavo::melody::utf8 ("한밤"), tavo::melody::utf8 ("♪ ★ ✓") };

juce::Typeface::Ptr rawPixelFace()
{
    // Built once from the embedded bytes, this is the pixel face without any fallback, kept as the
    // reference for comparisons.
    static const auto face = juce::Typeface::createSystemTypefaceFor (BinaryData::TavoPixelUi_otf,
                                                                      (size_t) BinaryData::TavoPixelUi_otfSize);
    return face;
}

FallbackTypeface& interfaceFace()
{
    // The typeface behind uiFont is expected to be a FallbackTypeface, whose faceFor and faces are
    // used below.
    auto* face = dynamic_cast<FallbackTypeface*> (uiFont (12.0f).getTypefacePtr().get());
    EXPECT_NE (face, nullptr);
    return *face;
}

// One character drawn alone, ink on white, at a fixed place.
juce::Image drawnAlone (const juce::Font& font, juce::juce_wchar c)
{
    // A 40 by 24 image with the glyph at x 4 and baseline 17 holds one character. Every drawing
    // uses the same place, so images compare pixel by pixel.
    juce::Image image (juce::Image::RGB, 40, 24, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::white);
    g.setColour (juce::Colours::black);
    g.setFont (font);
    g.drawSingleLineText (juce::String::charToString (c), 4, 17);
    return image;
}

// Counts pixels whose brightness differs by more than 0.25, which ignores faint antialiasing
// differences. Both images come from drawnAlone, so they have the same size.
int inkedPixelsThatDiffer (const juce::Image& a, const juce::Image& b)
{
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            count += std::abs (a.getPixelAt (x, y).getBrightness() - b.getPixelAt (x, y).getBrightness()) > 0.25f ? 1 : 0;
    return count;
}

// Every character the embedded face maps, over 7000 of them, must be routed to face 0. Lines from
// the string list must lay out with the same glyphs, offsets, ascent and descent as with the pixel
// face alone.
TEST (InterfaceFontFallback, ThePixelFaceDrawsEveryCharacterItHasAndTheSameAsAlone)
{
    const FreeTypeFace pixel (BinaryData::TavoPixelUi_otf, (size_t) BinaryData::TavoPixelUi_otfSize);
    ASSERT_TRUE (pixel.loaded());
    auto& face = interfaceFace();
    const auto mapped = pixel.characters();
    ASSERT_GT (mapped.size(), 7000u);
    for (const auto c : mapped)
        ASSERT_EQ (face.faceFor (c), 0) << "U+" << juce::String::toHexString ((int) c);

    // Metrics, glyphs and advances of covered text are the pixel face's own.
    const auto alone = juce::Font (rawPixelFace()).withHeight (12.4f);
    const auto ui = uiFont (12.4f, 1);
    EXPECT_EQ (ui.getAscent(), alone.getAscent());
    EXPECT_EQ (ui.getDescent(), alone.getDescent());
    juce::StringArray texts;
    texts.addLines (juce::File (TAVO_SOURCE_DIR).getChildFile ("plugin/resources/ui-strings.txt").loadFileAsString());
    for (const auto& text : texts)
    {
        juce::Array<int> glyphs, aloneGlyphs;
        juce::Array<float> offsets, aloneOffsets;
        ui.getGlyphPositions (text, glyphs, offsets);
        alone.getGlyphPositions (text, aloneGlyphs, aloneOffsets);
        ASSERT_EQ (glyphs, aloneGlyphs) << text;
        ASSERT_EQ (offsets, aloneOffsets) << text;
    }
}

TEST (InterfaceFontFallback, MissingCharactersAreRealGlyphsNotTheNotdefBox)
{
    auto& face = interfaceFace();
    const auto ui = uiFont (12.8f, 1);
    const auto pixelAlone = juce::Font (rawPixelFace()).withHeight (12.8f);
    // U+FFFF is a noncharacter that no face maps, so drawing it shows each font's missing-glyph
    // box.
    const auto pixelBox = drawnAlone (pixelAlone, 0xFFFF);
    // The last face's own box: what a character no face has looks like.
    const auto lastFaceBox = drawnAlone (ui, 0xFFFF);
    // A character that no face has falls to the last face in the list.
    EXPECT_EQ (face.faceFor (0xFFFF), (int) face.faces().size() - 1);

    for (const auto& title : foreignTitles)
        for (auto p = title.getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;
            if (c == ' ')
                continue;
            SCOPED_TRACE ("U+" + juce::String::toHexString ((int) c));
            // The pixel face alone must draw exactly its box for the characters it lacks. Either
            // way, the fallback drawing must differ from both boxes by more than 8 pixels, so it
            // is a real glyph.
            const bool pixelHasIt = face.faceFor (c) == 0;
            const auto drawn = drawnAlone (ui, c);
            if (! pixelHasIt)
            {
                EXPECT_EQ (inkedPixelsThatDiffer (drawnAlone (pixelAlone, c), pixelBox), 0) << "the pixel face alone draws its box";
            }
            EXPECT_GT (inkedPixelsThatDiffer (drawn, pixelBox), 8);
            EXPECT_GT (inkedPixelsThatDiffer (drawn, lastFaceBox), 8);
        }

    // Mixed text: each run advances by its own face's widths, on the pixel baseline.
    const auto cafe = foreignTitles[0];
    const auto body = bodyFont (12.8f);
    // In "Café Noir" the characters at indices 0 to 2 and from 4 onward come from the pixel face,
    // and index 3 comes from bodyFont, so the width is the sum of the three runs.
    EXPECT_FLOAT_EQ (ui.getStringWidthFloat (cafe),
                     pixelAlone.getStringWidthFloat ("Caf") + body.getStringWidthFloat (cafe.substring (3, 4))
                         + pixelAlone.getStringWidthFloat (" Noir"));
    EXPECT_EQ (ui.getAscent(), pixelAlone.getAscent());
}
} // namespace
