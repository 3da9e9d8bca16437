#pragma once

#include <juce_graphics/juce_graphics.h>

#include <mutex>
#include <unordered_map>
#include <vector>

// A typeface that draws each character from the first of its faces that has
// a glyph for it; the last face draws whatever no other face has.
//
// JUCE 7's FreeType faces never look elsewhere for a character they lack:
// they draw their own .notdef glyph (a box). A face here counts as having a
// character when the outline it gives for it differs from the outline it
// gives for a noncharacter (its .notdef). Blanks and control characters
// always come from the first face: they are never drawn, and their advances
// stay the first face's.
//
// The first face gives the metrics (ascent, descent, point size factor), and
// a text it covers whole gets exactly its glyphs, advances and kerning, so
// such text looks as it does in the first face alone. Glyph numbers of the
// first face pass through unchanged; those of face k > 0 carry k in their top
// bits (the faces used here number their glyphs by character code, which
// leaves those bits free).
class FallbackTypeface : public juce::Typeface
{
public:
    // `faces` in order of preference; JUCE's own fallback face is added as the
    // last one unless it is among them already. Null faces are skipped; at
    // least one face must remain.
    FallbackTypeface (const juce::String& familyName, const juce::Array<juce::Typeface::Ptr>& faces);

    // Index into faces() of the face that draws `character`.
    int faceFor (juce::juce_wchar character);
    const std::vector<juce::Typeface::Ptr>& faces() const noexcept { return members; }

    float getAscent() const override;
    float getDescent() const override;
    float getHeightToPointsFactor() const override;
    float getStringWidth (const juce::String& text) override;
    void getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets) override;
    bool getOutlineForGlyph (int glyphNumber, juce::Path& path) override;
    juce::EdgeTable* getEdgeTableForGlyph (int glyphNumber, const juce::AffineTransform& transform, float fontHeight) override;
    bool isHinted() const override;

private:
    struct Run
    {
        int face = 0;
        juce::String text;
    };

    std::vector<Run> runsOf (const juce::String& text);
    int faceForLocked (juce::juce_wchar character);
    bool hasGlyph (int face, juce::juce_wchar character);

    std::vector<juce::Typeface::Ptr> members;
    std::vector<juce::Path> notdefOutlines;
    std::mutex mutex;   // guards faceOfCharacter
    std::unordered_map<juce::juce_wchar, int> faceOfCharacter;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FallbackTypeface)
};
