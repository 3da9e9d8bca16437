/*
 * Turns model data into display text and maps control text back to modes and operation ids. It
 * also parses leading integers, screens URLs before they go to a browser and identifies the host.
 * A further function recolours a logo image in one ink colour. None of the functions keeps state.
 * The operation texts listed per mode map back to their mode through modeIndexForOperationText.
 */
#include "EditorText.h"

#include "melody/common/Utf8.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavo::melody::detail
{
juce::String formatMidiMetricSummary (const MidiClipMetrics& metrics)
{
    auto text = juce::String (metrics.noteOns) + utf8 (" 个音符");
    // Beats are endTick / 960 by integer division, so 2400 ticks shows as 2. Parts with a zero
    // count are left out.
    if (metrics.endTick > 0)
        text << utf8 (" · ") << juce::String (metrics.endTick / 960) << utf8 (" 拍");
    if (metrics.controllerEvents > 0)
        text << utf8 (" · ") << juce::String (metrics.controllerEvents) << " CC";
    if (metrics.pitchBendEvents > 0)
        text << utf8 (" · ") << juce::String (metrics.pitchBendEvents) << utf8 (" 弯音");
    return text;
}

juce::String formatGenerationMetadataSummary (const MidiGenerationMetadata& generation)
{
    juce::StringArray parts;
    if (generation.source == "tavo-ai-gateway")
        parts.add ("AI");
    if (generation.modelTier.trim().isNotEmpty())
        parts.add (generation.modelTier.trim());
    if (generation.serviceTier.trim().isNotEmpty())
        parts.add (generation.serviceTier.trim());
    // A negative elapsed time or token count means absent and adds nothing. With no parts at all
    // the result is empty.
    if (generation.elapsedMs >= 0)
        parts.add (juce::String (generation.elapsedMs) + " ms");
    if (generation.replayCacheHit)
        parts.add (utf8 ("确定性重放"));
    if (generation.totalTokens >= 0)
        parts.add (juce::String (generation.totalTokens) + " tokens");
    return parts.joinIntoString (utf8 (" · "));
}

juce::String sourceRoleLabel (const juce::String& role)
{
    // Matching ignores case and surrounding spaces, so " Bass " gets the bass label. Every other
    // role gets the undetermined label.
    const auto key = role.trim().toLowerCase();
    if (key == "melody")        return utf8 ("旋律");
    if (key == "chords")        return utf8 ("和弦");
    if (key == "bass")          return utf8 ("贝斯");
    if (key == "drums")         return utf8 ("鼓组");
    if (key == "pad")           return "Pad";
    if (key == "imported-midi") return utf8 ("导入 MIDI");
    return utf8 ("未确定");
}

namespace
{
bool containsAny (const juce::String& text, std::initializer_list<const char*> phrases)
{
    return std::any_of (phrases.begin(), phrases.end(), [&text] (const char* phrase) { return text.contains (utf8 (phrase)); });
}
} // namespace

// Groups are tested in order and the first hit wins. Every entry of operationsForModeIndex maps
// back to the mode that lists it, and unmatched text is mode 0.
int modeIndexForOperationText (const juce::String& text)
{
    if (containsAny (text, { "变奏", "延展", "重配" }))
        return 1;
    if (containsAny (text, { "贝斯", "鼓", "Pad" }))
        return 2;
    if (containsAny (text, { "声部", "时值", "力度", "收紧", "密度", "音域", "重叠" }))
        return 3;
    if (containsAny (text, { "CC", "奏法" }))
        return 4;
    return 0;
}

juce::String operationIdForText (const juce::String& text)
{
    // The first rule whose phrase the text contains decides, so "重配和声" gives reharmonize. Text
    // matching no rule, such as the mode-0 entry, gives generate_from_scratch.
    static const std::pair<const char*, const char*> rules[] = {
        { "变奏", "vary" },
        { "延展", "extend" },
        { "重配", "reharmonize" },
        { "贝斯", "generate_bass" },
        { "Pad", "generate_pad" },
        { "鼓", "generate_drums" },
        { "声部", "improve_voicing" },
        { "时值", "humanize_timing" },
        { "力度", "humanize_velocity" },
        { "收紧", "tighten_groove" },
        { "减少密度", "reduce_density" },
        { "增加密度", "increase_density" },
        { "音域", "fit_instrument_range" },
        { "重叠", "clean_overlaps" },
        { "CC", "add_cc_expression" },
        { "奏法", "improve_articulation" },
    };
    for (const auto& [phrase, id] : rules)
        if (text.contains (utf8 (phrase)))
            return id;
    return "generate_from_scratch";
}

juce::StringArray operationsForModeIndex (int mode)
{
    juce::StringArray texts;
    const auto add = [&texts] (std::initializer_list<const char*> items)
    {
        for (const auto* item : items)
            texts.add (utf8 (item));
    };
    // Any mode outside 1 to 4, negatives included, falls back to the single from-scratch entry, as
    // modeRailText does.
    switch (mode)
    {
        case 1: add ({ "变奏", "延展", "重配和声" }); break;
        case 2: add ({ "补贝斯", "补 Pad", "补鼓组" }); break;
        case 3: add ({ "优化声部", "人性化时值", "人性化力度", "收紧律动", "减少密度", "增加密度", "适配音域", "清理重叠" }); break;
        case 4: add ({ "添加 CC 表情", "优化奏法" }); break;
        default: add ({ "从零生成" }); break;
    }
    return texts;
}

juce::String modeRailText (int mode)
{
    switch (mode)
    {
        case 1: return utf8 ("02 发展");
        case 2: return utf8 ("03 配器");
        case 3: return utf8 ("04 修整");
        case 4: return utf8 ("05 表情");
        default: return utf8 ("01 创作");
    }
}

int leadingInteger (const juce::String& text)
{
    // Skips leading whitespace, takes one optional sign, then reads digits up to the first
    // non-digit. "  -12abc" gives -12; text without digits gives 0.
    auto p = text.getCharPointer();
    while (! p.isEmpty() && juce::CharacterFunctions::isWhitespace (*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
    {
        negative = *p == '-';
        ++p;
    }
    juce::int64 value = 0;
    for (; ! p.isEmpty() && *p >= '0' && *p <= '9'; ++p)
        value = std::min<juce::int64> (value * 10 + (*p - '0'), (juce::int64) std::numeric_limits<int>::max() + 1);
    value = negative ? -value : value;
    return (int) std::clamp<juce::int64> (value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
}

bool isCustomScaleText (const juce::String& text)
{
    const auto trimmed = text.trim();
    return trimmed.equalsIgnoreCase ("custom") || trimmed == utf8 ("自定义");
}

bool isSafeBrowserUrl (const juce::String& url)
{
    // Needs http or https in any case, with something other than a slash after "://". The URL is
    // rejected if any character is a space or control, lies outside printable ASCII, or appears in
    // the listed set.
    if (! (url.startsWithIgnoreCase ("https://") || url.startsWithIgnoreCase ("http://")))
        return false;
    const auto rest = url.fromFirstOccurrenceOf ("://", false, false);
    if (rest.isEmpty() || rest.startsWithChar ('/'))
        return false;
    for (auto p = url.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c <= 0x20 || c >= 0x7f || juce::String ("\"$`\\'<>{}|^").containsChar (c))
            return false;
    }
    return true;
}

DawBrowserHost detectDawBrowserHost()
{
    // Hosts are tested in a fixed order and the first match wins; any other host is unknown.
    const juce::PluginHostType host;
    if (host.isAbletonLive())
        return DawBrowserHost::ableton;
    if (host.isLogic())
        return DawBrowserHost::logic;
    if (host.isCubase())
        return DawBrowserHost::cubase;
    if (host.isFruityLoops())
        return DawBrowserHost::flStudio;
    if (host.isStudioOne())
        return DawBrowserHost::studioOne;
    return DawBrowserHost::unknown;
}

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
    // Transparency is judged from every eighth pixel in each direction. A sampled alpha below 0.98
    // marks a cut-out image; otherwise the image counts as opaque.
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
            // A cut-out image inks its bright pixels and an opaque one its dark pixels, each
            // scaled by alpha. Opaque black gives full ink at alpha 255. Opaque white gives mask
            // 0, and skipped pixels stay transparent because the target was created cleared.
            const float mask = std::clamp (hasTransparency ? brightness * a : (1.0f - brightness) * a, 0.0f, 1.0f);
            if (mask <= 0.0f)
                continue;
            const auto alpha = (juce::uint8) std::lround (mask * 255.0f);
            target.setPixelColour (x, y, inkColour.withAlpha (alpha));
        }
    }
    return tinted;
}
} // namespace tavo::melody::detail
