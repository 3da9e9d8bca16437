/*
 * Supplies the editor's fonts and a look and feel that draws buttons, popup menus and combo boxes
 * in the fixed palette. The interface face combines an embedded pixel face with the CJK system
 * family and is built once per process. uiFont falls back to the system family when the embedded
 * bytes do not load, while bodyFont and monoFont always use system families. Buttons are told
 * apart only by their component names, which classify turns into a ButtonClass.
 * drawButtonBackground, getTextButtonFont and drawButtonText all branch on that class, and the
 * background drawers store the text colour that drawButtonText later reads.
 */
#include "editor/TavoLookAndFeel.h"

#include "editor/FallbackTypeface.h"
#include "editor/TavoColors.h"

#include <BinaryData.h>

#include <algorithm>
#include <cmath>

namespace
{
// The pixel face, loaded once per process; null when the bytes do not load.
juce::Typeface::Ptr tavoPixelTypeface()
{
    // As a static local, the lambda runs on the first call only. The fallback name is set and the
    // embedded bytes are loaded once, and a failed load stays null for the whole process.
    static const juce::Typeface::Ptr typeface = []
    {
        juce::Font::setFallbackFontName (cjkSystemFamilyName());
        return juce::Typeface::createSystemTypefaceFor (BinaryData::TavoPixelUi_otf,
                                                        (size_t) BinaryData::TavoPixelUi_otfSize);
    }();
    return typeface;
}

juce::Font cjkSystemFont (const juce::String& family, float height, int style)
{
    juce::Font::setFallbackFontName (cjkSystemFamilyName());
    // The global fallback name is set again on every call, so fonts made here do not rely on an
    // earlier call having set it.
    return juce::Font (family, height, style);
}

// The interface face: the pixel face, then the body face, then JUCE's
// fallback face, character by character (titles and file names hold any
// character). Made once per process; null without the pixel face.
juce::Typeface::Ptr interfaceTypeface()
{
    static const juce::Typeface::Ptr typeface = []() -> juce::Typeface::Ptr
    {
        const auto pixel = tavoPixelTypeface();
        // Without the pixel face no combined face is built, and uiFont then uses the system
        // family.
        if (pixel == nullptr)
            return nullptr;
        return new FallbackTypeface (interfaceTypefaceName(),
                                     { pixel, cjkSystemFont (cjkSystemFamilyName(), 12.0f, juce::Font::plain).getTypefacePtr() });
    }();
    return typeface;
}

bool isHeaderButtonName (const juce::String& name)
{
    // These three names make up the header class, whose framed face is drawn without a drop
    // shadow.
    return name == "PrivacyButton" || name == "FeedbackButton" || name == "OnboardingButton";
}

// Stores a text colour on the button; JUCE repaints it once more when the
// colour changed.
void storeTextColour (juce::Button& button, int colourId, juce::Colour colour)
{
    // The draw functions call this on every paint, so skipping an unchanged colour keeps one paint
    // from scheduling another.
    if (! button.isColourSpecified (colourId) || button.findColour (colourId) != colour)
        button.setColour (colourId, colour);
}
} // namespace

const juce::String& cjkSystemFamilyName()
{
    static const juce::String name { "LXGW WenKai" };
    return name;
}

const juce::String& cjkMonospacedFamilyName()
{
    static const juce::String name { "LXGW WenKai Mono" };
    return name;
}

void useCjkSystemFaceForDefaultFonts()
{
    auto& lookAndFeel = juce::LookAndFeel::getDefaultLookAndFeel();
    // Returns early when the default face already resolves to the CJK family, so the typeface
    // cache is cleared only when the name really changes.
    if (lookAndFeel.getTypefaceForFont (juce::Font (12.0f))->getName() == cjkSystemFamilyName())
        return;
    lookAndFeel.setDefaultSansSerifTypefaceName (cjkSystemFamilyName());
    // Cached typefaces were resolved under the old default name; clearing the cache makes the next
    // lookup use the new one.
    juce::Typeface::clearTypefaceCache();
}

bool pixelTypefaceAvailable()
{
    return tavoPixelTypeface() != nullptr;
}

const juce::String& interfaceTypefaceName()
{
    static const juce::String name { "TavoPixelUi" };
    return name;
}

juce::Font uiFont (float height, int style)
{
    const auto typeface = interfaceTypeface();
    if (typeface == nullptr)
        return cjkSystemFont (cjkSystemFamilyName(), height, style != 0 ? juce::Font::bold : juce::Font::plain);
    return juce::Font (typeface).withHeight (height);
}

juce::Font bodyFont (float height, int)
{
    // The style argument is ignored, so body text is always plain.
    return cjkSystemFont (cjkSystemFamilyName(), height, juce::Font::plain);
}

juce::Font monoFont (float height, int style)
{
    // The style is passed through unchanged, unlike in uiFont and bodyFont.
    return cjkSystemFont (cjkMonospacedFamilyName(), height, style);
}

//==============================================================================
TavoLookAndFeel::TavoLookAndFeel()
{
    // Only the sans-serif name is set here; the workbench colours take effect once
    // applyWorkbenchColours is called.
    setDefaultSansSerifTypefaceName (cjkSystemFamilyName());
}
TavoLookAndFeel::~TavoLookAndFeel() = default;

void TavoLookAndFeel::applyWorkbenchColours()
{
    setColour (juce::ComboBox::backgroundColourId, TavoColors::chrome);
    setColour (juce::ComboBox::textColourId, TavoColors::ink);
    setColour (juce::ComboBox::outlineColourId, TavoColors::line);
    setColour (juce::ComboBox::arrowColourId, TavoColors::indigo);
    setColour (juce::PopupMenu::backgroundColourId, TavoColors::chrome);
    setColour (juce::PopupMenu::textColourId, TavoColors::ink);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, TavoColors::indigo);
    setColour (juce::PopupMenu::highlightedTextColourId, TavoColors::chrome);
    setColour (juce::TextButton::buttonColourId, TavoColors::chrome);
    setColour (juce::TextButton::textColourOffId, TavoColors::ink);
    setColour (juce::TextButton::buttonOnColourId, TavoColors::indigo);
    setColour (juce::TextButton::textColourOnId, TavoColors::chrome);
    setColour (juce::TextEditor::backgroundColourId, TavoColors::chrome);
    setColour (juce::TextEditor::textColourId, TavoColors::ink);
    setColour (juce::TextEditor::outlineColourId, TavoColors::line);
    setColour (juce::TextEditor::focusedOutlineColourId, TavoColors::indigo);
    setColour (juce::TextEditor::highlightColourId, TavoColors::indigo.withAlpha ((juce::uint8) 0x47));
    setColour (juce::Label::textColourId, TavoColors::inkSoft);
}

TavoLookAndFeel::ButtonClass TavoLookAndFeel::classify (const juce::String& name)
{
    // Names are checked in this order. Any name starting with PianoKey is a key, black when it
    // also contains Black, and a name matching nothing is other.
    if (name.startsWith ("PianoKey"))
        return name.contains ("Black") ? ButtonClass::blackKey : ButtonClass::whiteKey;
    if (name.startsWith ("ModeButton"))
        return ButtonClass::mode;
    if (name == "GenerateButton")
        return ButtonClass::generate;
    if (name == "ImportMidiButton")
        return ButtonClass::import;
    if (name == "ExportButton")
        return ButtonClass::exportClip;
    if (isHeaderButtonName (name))
        return ButtonClass::header;
    return ButtonClass::other;
}

float TavoLookAndFeel::textButtonFontHeight (ButtonClass buttonClass, int buttonHeight)
{
    const auto h = (float) buttonHeight;
    switch (buttonClass)
    {
        case ButtonClass::whiteKey:
        case ButtonClass::blackKey:   return 9.5f;
        case ButtonClass::mode:       return 11.5f;
        // The size scales with button height within fixed bounds. A 40-pixel generate button gets
        // 13.6, a 40-pixel import or export button 12.4, and a 30-pixel header or other button
        // 10.8.
        case ButtonClass::generate:   return juce::jlimit (13.0f, 14.5f, 0.34f * h);
        case ButtonClass::import:
        case ButtonClass::exportClip: return juce::jlimit (11.5f, 13.0f, 0.31f * h);
        case ButtonClass::header:
        case ButtonClass::other:      break;
    }
    return juce::jlimit (10.5f, 12.5f, 0.36f * h);
}

juce::Colour TavoLookAndFeel::brightened (juce::Colour colour, float amount)
{
    // Divides each channel's distance from 255 by 1 + amount, keeping alpha. A channel of 28 with
    // amount 0.4 becomes 255 - 227 / 1.4, truncated to 92.
    const auto channel = [amount] (juce::uint8 c) { return (juce::uint8) (255.0f - (255.0f - (float) c) / (1.0f + amount)); };
    return juce::Colour (channel (colour.getRed()), channel (colour.getGreen()), channel (colour.getBlue()), colour.getAlpha());
}

juce::Colour TavoLookAndFeel::darkened (juce::Colour colour, float amount)
{
    // Divides each channel by 1 + amount, truncating and keeping alpha: a channel of 61 with
    // amount 0.12 becomes 54.
    const auto channel = [amount] (juce::uint8 c) { return (juce::uint8) ((float) c / (1.0f + amount)); };
    return juce::Colour (channel (colour.getRed()), channel (colour.getGreen()), channel (colour.getBlue()), colour.getAlpha());
}

namespace
{
using ButtonClass = TavoLookAndFeel::ButtonClass;

// The state a button background is drawn in.
struct ButtonLook
{
    ButtonClass buttonClass;
    float w, h;
    bool on, enabled, highlighted, pressed;
};

// A pitch-class key: flat, lit in indigo when on.
void drawPitchKeyBackground (juce::Graphics& g, juce::Button& button, const ButtonLook& look)
{
    // The fill is inset one pixel while the outline spans the full bounds, so the fill never
    // covers the outline.
    const juce::Rectangle<float> face { 1.0f, 1.0f, std::max (0.0f, look.w - 2.0f), std::max (0.0f, look.h - 2.0f) };
    juce::Colour fill, outline = TavoColors::line, text;
    float thickness = 1.0f;
    if (look.on)
    {
        fill = TavoColors::indigo;
        outline = TavoColors::indigo;
        thickness = 1.5f;
        text = TavoColors::chrome;
    }
    else if (look.buttonClass == ButtonClass::whiteKey)
    {
        fill = look.highlighted ? TavoLookAndFeel::brightened (TavoColors::keyboardWhite, 0.08f) : TavoColors::keyboardWhite;
        text = TavoColors::ink;
    }
    else
    {
        fill = look.highlighted ? TavoLookAndFeel::brightened (TavoColors::keyboardBlack, 0.4f) : TavoColors::keyboardBlack;
        text = TavoColors::screenInk;
    }
    g.setColour (fill);
    g.fillRect (face);
    g.setColour (outline);
    g.drawRect (juce::Rectangle<float> (look.w, look.h).reduced (0.5f), thickness);
    // Both text colours get the same value, so the key label's colour depends only on the state
    // chosen here.
    storeTextColour (button, juce::TextButton::textColourOffId, text);
    storeTextColour (button, juce::TextButton::textColourOnId, text);
}

// A mode-rail tab: flat, indigo when on.
void drawModeBackground (juce::Graphics& g, juce::Button& button, const ButtonLook& look)
{
    juce::Colour fill;
    if (look.on)
        fill = look.pressed ? TavoLookAndFeel::darkened (TavoColors::indigo, 0.12f) : TavoColors::indigo;
    else
        fill = look.pressed ? TavoColors::paperDeep : (look.highlighted ? TavoColors::plate : TavoColors::chrome);
    g.setColour (fill);
    g.fillRect (juce::Rectangle<float> { 0.0f, 0.0f, look.w, look.h });
    g.setColour (TavoColors::line);
    g.drawRect (juce::Rectangle<float> (look.w, look.h).reduced (0.5f), 1.0f);
    storeTextColour (button, juce::TextButton::textColourOffId, look.on ? TavoColors::chrome : TavoColors::inkSoft);
    storeTextColour (button, juce::TextButton::textColourOnId, TavoColors::chrome);
}

juce::Colour framedButtonFill (const ButtonLook& look, juce::Colour backgroundColour)
{
    switch (look.buttonClass)
    {
        // The generate fill follows only whether the button is enabled, not hover; export lights
        // up on hover only while enabled.
        case ButtonClass::generate:   return look.enabled ? TavoColors::brass : TavoColors::chrome;
        case ButtonClass::import:     return look.highlighted ? TavoColors::indigo : TavoColors::chrome;
        case ButtonClass::exportClip: return look.highlighted && look.enabled ? TavoColors::ink : TavoColors::chrome;
        // Header and other buttons use the colour passed in by the button when neither on nor
        // hovered.
        case ButtonClass::header:     return look.on ? TavoColors::pine : (look.highlighted ? TavoColors::plate : backgroundColour);
        default:                      return look.highlighted ? TavoColors::plate : backgroundColour;
    }
}

void storeFramedButtonTextColour (juce::Button& button, const ButtonLook& look)
{
    switch (look.buttonClass)
    {
        case ButtonClass::generate:
            storeTextColour (button, juce::TextButton::textColourOffId, look.enabled ? TavoColors::chrome : TavoColors::inkFaint);
            break;
        case ButtonClass::import:
            storeTextColour (button, juce::TextButton::textColourOffId, look.highlighted ? TavoColors::chrome : TavoColors::indigo);
            break;
        case ButtonClass::exportClip:
            storeTextColour (button, juce::TextButton::textColourOffId,
                             ! look.enabled ? TavoColors::inkFaint : (look.highlighted ? TavoColors::chrome : TavoColors::ink));
            break;
        case ButtonClass::header:
            storeTextColour (button, juce::TextButton::textColourOffId, look.on ? TavoColors::chrome : TavoColors::ink);
            break;
        // Other buttons keep whatever text colour they already have.
        default:
            break;
    }
}

// Every other button: a framed face (with a drop shadow that a press closes,
// except in the header bar) and a focus ring.
void drawFramedBackground (juce::Graphics& g, juce::Button& button, const ButtonLook& look, juce::Colour backgroundColour)
{
    const bool header = look.buttonClass == ButtonClass::header;
    // Non-header faces are inset 3 pixels to leave room for the shadow, which is offset by 2;
    // header faces fill the whole bounds.
    juce::Rectangle<float> face = header ? juce::Rectangle<float> { 0.0f, 0.0f, look.w, look.h }
                                         : juce::Rectangle<float> { 3.0f, 3.0f, std::max (0.0f, look.w - 6.0f), std::max (0.0f, look.h - 6.0f) };
    if (! header && look.pressed)
        face.setPosition (5.0f, 5.0f);

    if (! header && ! look.pressed)
    {
        g.setColour (TavoColors::ink.withAlpha ((juce::uint8) 0x38));
        g.fillRect (face.translated (2.0f, 2.0f));
    }

    g.setColour (framedButtonFill (look, backgroundColour));
    g.fillRect (face);
    g.setColour (TavoColors::line);
    g.drawRect (face, 1.5f);
    storeFramedButtonTextColour (button, look);

    // The generate button never gets the focus ring. Any other button whose focus is on itself or
    // a child gets a 2-pixel indigo ring at a one-pixel inset.
    if (look.buttonClass != ButtonClass::generate && button.hasKeyboardFocus (true))
    {
        g.setColour (TavoColors::indigo);
        g.drawRect (juce::Rectangle<float> { 1.0f, 1.0f, std::max (0.0f, look.w - 2.0f), std::max (0.0f, look.h - 2.0f) }, 2.0f);
    }
}
} // namespace

void TavoLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                            bool highlighted, bool pressed)
{
    // Toggle, enabled, hover and press state are captured once, so every drawer works from the
    // same snapshot.
    const ButtonLook look { classify (button.getName()), (float) button.getWidth(), (float) button.getHeight(),
                            button.getToggleState(), button.isEnabled(), highlighted, pressed };
    // Keys and mode tabs ignore the backgroundColour argument; only framed buttons use it.
    if (look.buttonClass == ButtonClass::whiteKey || look.buttonClass == ButtonClass::blackKey)
        drawPitchKeyBackground (g, button, look);
    else if (look.buttonClass == ButtonClass::mode)
        drawModeBackground (g, button, look);
    else
        drawFramedBackground (g, button, look, backgroundColour);
}

juce::Font TavoLookAndFeel::getTextButtonFont (juce::TextButton& button, int buttonHeight)
{
    const auto buttonClass = classify (button.getName());
    const auto height = textButtonFontHeight (buttonClass, buttonHeight);
    // Keys use the monospaced family and every other button the interface face, both asked for
    // with style 1.
    if (buttonClass == ButtonClass::whiteKey || buttonClass == ButtonClass::blackKey)
        return monoFont (height, 1);
    return uiFont (height, 1);
}

void TavoLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool pressed)
{
    g.setFont (getTextButtonFont (button, button.getHeight()));

    // Reads the colour the background drawer stored, since JUCE paints a text button's background
    // before its text.
    auto colour = button.findColour (button.getToggleState() ? juce::TextButton::textColourOnId
                                                             : juce::TextButton::textColourOffId);
    if (! button.isEnabled())
        colour = colour.withAlpha ((juce::uint8) std::min (255, (int) std::lround (colour.getAlpha() * 0.48f)));
    g.setColour (colour);

    const int w = button.getWidth();
    const int h = button.getHeight();
    juce::Rectangle<int> area { 5, 2, std::max (0, w - 10), std::max (0, h - 4) };
    // A press shifts the text by one pixel, except on mode tabs, whose face does not move when
    // pressed.
    if (pressed && classify (button.getName()) != ButtonClass::mode)
        area.setPosition (6, 3);
    g.drawFittedText (button.getButtonText(), area, juce::Justification::centred, 1);
}

juce::Font TavoLookAndFeel::getPopupMenuFont()
{
    return uiFont (12.8f, 1);
}

void TavoLookAndFeel::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int,
                                                 int& idealWidth, int& idealHeight)
{
    if (isSeparator)
    {
        idealWidth = 48;
        idealHeight = 6;
        return;
    }
    idealHeight = 30;
    // The width is the text measured in the menu font, rounded up, plus 58 pixels; every
    // non-separator item is 30 pixels high.
    idealWidth = (int) std::ceil (uiFont (12.8f, 1).getStringWidthFloat (text)) + 58;
}

void TavoLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int buttonX, int buttonY,
                                    int buttonW, int buttonH, juce::ComboBox& box)
{
    // Hovering over the box or any of its children lightens the fill to plate.
    g.setColour (box.isMouseOver (true) ? TavoColors::plate : TavoColors::chrome);
    g.fillRect (0, 0, width, height);

    const bool focused = box.hasKeyboardFocus (true);
    g.setColour (focused ? TavoColors::indigo : TavoColors::line);
    // Keyboard focus turns the outline indigo and thickens it to 2 pixels.
    g.drawRect (juce::Rectangle<float> ((float) width, (float) height).reduced (0.5f), focused ? 2.0f : 1.0f);

    const auto cx = (float) buttonX + (float) buttonW * 0.5f;
    const auto cy = (float) buttonY + (float) buttonH * 0.46f;
    juce::Path arrow;
    // A downward triangle 8 pixels wide and 5 tall, centred horizontally in the button area, with
    // its top at 46 percent of that area's height.
    arrow.addTriangle (cx - 4.0f, cy, cx + 4.0f, cy, cx, cy + 5.0f);
    g.setColour (box.findColour (juce::ComboBox::arrowColourId));
    g.fillPath (arrow);
}

juce::Font TavoLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return uiFont (12.4f, 1);
}
