#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The three fonts of the workbench. Heights are in pixels; a non-zero style
// asks for bold.
//
// uiFont: the embedded pixel face (a subset of GNU Unifont holding every
// interface text and the common Chinese characters). A character the pixel
// face lacks (accents, kana, Hangul, symbols in titles and file names) is
// drawn from the CJK system face, and one that face lacks too from JUCE's
// fallback face; the pixel face's metrics hold throughout. JUCE loses a
// memory typeface when a font is made bold, so bold requests keep the pixel
// face. When the face cannot be loaded the CJK system face takes its place.
juce::Font uiFont (float height, int style = 0);

// The family name uiFont's typeface goes by (it names no installed face).
const juce::String& interfaceTypefaceName();

// bodyFont: running text in the CJK system face, always plain.
juce::Font bodyFont (float height, int style = 0);

// monoFont: numbers and status text, in the monospaced build of the same CJK
// system face (JUCE on Linux draws boxes for glyphs a face lacks, and the
// usual monospaced faces lack Chinese), with the style flags applied.
juce::Font monoFont (float height, int style = 0);

// Family names of the CJK system faces (Debian's fonts-lxgw-wenkai, installed
// by the project's scripts; Latin and Chinese in one face). The first is also
// JUCE's fallback font name, so a face that cannot be found draws in it.
const juce::String& cjkSystemFamilyName();
const juce::String& cjkMonospacedFamilyName();

// Fonts that name no family (tooltips, dialogs) resolve through JUCE's default
// look and feel; this points its default sans-serif face at the CJK system
// face, so they draw Chinese instead of boxes.
void useCjkSystemFaceForDefaultFonts();

// True when the embedded pixel face was loaded.
bool pixelTypefaceAvailable();

// Flat, square-cornered look: thin ink outlines on paper fills. Buttons are
// styled by their component names: "PianoKey…" (keys, "Black" in the name for
// black keys), "ModeButton…", "GenerateButton", "ImportMidiButton",
// "ExportButton", the header buttons and everything else.
class TavoLookAndFeel : public juce::LookAndFeel_V4
{
public:
    TavoLookAndFeel();
    ~TavoLookAndFeel() override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool highlighted, bool pressed) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool pressed) override;
    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                    int& idealWidth, int& idealHeight) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;

    // Sets the workbench's colours on this look and feel.
    void applyWorkbenchColours();

    enum class ButtonClass
    {
        whiteKey, blackKey, mode, generate, import, exportClip, header, other
    };
    static ButtonClass classify (const juce::String& componentName);

    // The font height a button of `buttonHeight` pixels gets for its class.
    static float textButtonFontHeight (ButtonClass buttonClass, int buttonHeight);

    // 255 - (255 - c) / (1 + amount) per channel, alpha unchanged.
    static juce::Colour brightened (juce::Colour colour, float amount);
    // c / (1 + amount) per channel, alpha unchanged.
    static juce::Colour darkened (juce::Colour colour, float amount);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavoLookAndFeel)
};
