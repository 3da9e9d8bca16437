/*
 * Draws each character with the first member face that has a real glyph for it. The constructor
 * records each face's .notdef outline, and faceForLocked compares a character's outline against
 * it, caching the chosen face per character under the mutex. runsOf splits text into same-face
 * runs. The width and position methods ask each run's face and merge the results, tagging glyph
 * numbers with the face index so outline and edge-table lookups return to that face.
 */
#include "editor/FallbackTypeface.h"

#include <algorithm>

namespace
{
// A noncharacter: every face draws its .notdef glyph for it.
constexpr juce::juce_wchar noncharacter = 0xFFFF;
// The face index sits in bits 24 and up, and glyphMask keeps the low 24 bits. E.g. face 2, glyph
// 65 encodes as (2 << 24) | 65 = 33554497, which decodes back to face 2, glyph 65.
constexpr int faceShift = 24;
constexpr int glyphMask = (1 << faceShift) - 1;

int encodeGlyph (int face, int glyph)
{
    return face == 0 ? glyph : (face << faceShift) | (glyph & glyphMask);
}

int faceOfGlyph (int glyphNumber)
{
    return glyphNumber >> faceShift;
}

int glyphOfGlyph (int glyphNumber)
{
    return glyphNumber & glyphMask;
}

// The glyph a face gives for one character and its outline; false when it
// gives none.
bool outlineOf (juce::Typeface& face, juce::juce_wchar character, juce::Path& outline)
{
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    face.getGlyphPositions (juce::String::charToString (character), glyphs, offsets);
    // Exactly one glyph is required, so a character that a face maps to several glyphs, or to
    // none, counts as missing.
    return glyphs.size() == 1 && face.getOutlineForGlyph (glyphs.getFirst(), outline);
}
} // namespace

FallbackTypeface::FallbackTypeface (const juce::String& familyName, const juce::Array<juce::Typeface::Ptr>& faces)
    : juce::Typeface (familyName, faces.isEmpty() || faces.getFirst() == nullptr ? juce::String() : faces.getFirst()->getStyle())
{
    auto candidates = faces;
    candidates.add (getFallbackTypeface());
    for (const auto& face : candidates)
        if (face != nullptr && std::find (members.begin(), members.end(), face) == members.end())
            members.push_back (face);
    jassert (! members.empty());

    for (const auto& face : members)
    {
        juce::Path notdef;
        // A face that gives no outline for the noncharacter stores an empty path, and hasGlyph
        // then accepts any outline from that face.
        outlineOf (*face, noncharacter, notdef);
        notdefOutlines.push_back (std::move (notdef));
    }
}

bool FallbackTypeface::hasGlyph (int face, juce::juce_wchar character)
{
    juce::Path outline;
    if (! outlineOf (*members[(size_t) face], character, outline))
        return false;
    const auto& notdef = notdefOutlines[(size_t) face];
    return notdef.isEmpty() || outline != notdef;
}

int FallbackTypeface::faceForLocked (juce::juce_wchar character)
{
    if (character < 0x20 || juce::CharacterFunctions::isWhitespace (character))
        return 0;
    if (const auto known = faceOfCharacter.find (character); known != faceOfCharacter.end())
        return known->second;

    const int last = (int) members.size() - 1;
    int face = 0;
    // The last face is never tested: with three faces, a character none has gets face 2.
    while (face < last && ! hasGlyph (face, character))
        ++face;
    faceOfCharacter.emplace (character, face);
    return face;
}

int FallbackTypeface::faceFor (juce::juce_wchar character)
{
    const std::lock_guard lock (mutex);
    return faceForLocked (character);
}

// The text cut into runs of characters drawn by one face.
std::vector<FallbackTypeface::Run> FallbackTypeface::runsOf (const juce::String& text)
{
    std::vector<Run> runs;
    const std::lock_guard lock (mutex);
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto character = p.getAndAdvance();
        const int face = faceForLocked (character);
        // E.g. "ab€c" with € only in face 1 yields runs (0, "ab"), (1, "€"), (0, "c").
        if (runs.empty() || runs.back().face != face)
            runs.push_back ({ face, {} });
        runs.back().text += juce::String::charToString (character);
    }
    return runs;
}

float FallbackTypeface::getAscent() const
{
    // Metrics come from the first face only, even for text drawn from later faces.
    return members.front()->getAscent();
}

float FallbackTypeface::getDescent() const
{
    return members.front()->getDescent();
}

float FallbackTypeface::getHeightToPointsFactor() const
{
    return members.front()->getHeightToPointsFactor();
}

bool FallbackTypeface::isHinted() const
{
    return members.front()->isHinted();
}

float FallbackTypeface::getStringWidth (const juce::String& text)
{
    float width = 0.0f;
    for (const auto& run : runsOf (text))
        width += members[(size_t) run.face]->getStringWidth (run.text);
    return width;
}

void FallbackTypeface::getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& xOffsets)
{
    // The leading 0 is the first glyph's left edge, and each later entry is a glyph's right edge.
    // Results are appended; the arrays are not cleared.
    xOffsets.add (0.0f);
    float x = 0.0f;
    for (const auto& run : runsOf (text))
    {
        juce::Array<int> runGlyphs;
        juce::Array<float> runOffsets;
        members[(size_t) run.face]->getGlyphPositions (run.text, runGlyphs, runOffsets);
        // Each run's offsets start at 0 and end at its width. E.g. run offsets {0, 5, 10} add 5
        // and 10, then the next run's {0, 7} adds 17, since x is 10.
        for (int i = 0; i < runGlyphs.size() && i + 1 < runOffsets.size(); ++i)
        {
            glyphs.add (encodeGlyph (run.face, runGlyphs[i]));
            xOffsets.add (x + runOffsets[i + 1]);
        }
        x += runOffsets.isEmpty() ? 0.0f : runOffsets.getLast();
    }
}

bool FallbackTypeface::getOutlineForGlyph (int glyphNumber, juce::Path& path)
{
    const int face = faceOfGlyph (glyphNumber);
    // A face index outside the members, as from a glyph number encodeGlyph never produced, gives
    // no outline.
    if (face < 0 || face >= (int) members.size())
        return false;
    return members[(size_t) face]->getOutlineForGlyph (glyphOfGlyph (glyphNumber), path);
}

juce::EdgeTable* FallbackTypeface::getEdgeTableForGlyph (int glyphNumber, const juce::AffineTransform& transform, float fontHeight)
{
    const int face = faceOfGlyph (glyphNumber);
    if (face < 0 || face >= (int) members.size())
        return nullptr;
    return members[(size_t) face]->getEdgeTableForGlyph (glyphOfGlyph (glyphNumber), transform, fontHeight);
}
