/*
 * Checks the JSON form of a request against per-field limits, reading the var tree directly. Every
 * lookup goes through getProperty, which gives empty for a missing key or a non-object parent, so
 * a whole missing section passes. Most rules accept an absent value; only the required numbers and
 * the articulation name reject it. Number rules accept int, int64 or double and test finiteness,
 * range and, where asked, wholeness. The schema version, read once, decides whether sketch entries
 * may omit their channel, and the sections are checked in order, stopping at the first failure.
 */
#include "melody/request/detail/RequestShape.h"

#include <cmath>
#include <optional>

namespace tavo::melody::detail
{
namespace
{
// A value read from the form; empty when its key or its object is missing.
using Value = std::optional<juce::var>;

// Only a dynamic object counts; arrays, strings and numbers give false.
bool isObject (const juce::var& value)
{
    return value.getDynamicObject() != nullptr;
}

bool isNumber (const juce::var& value)
{
    return value.isInt() || value.isInt64() || value.isDouble();
}

// Lookups can be chained: a missing "musicContext" makes the nested lookup empty too, instead of
// failing.
Value getProperty (const Value& object, const juce::Identifier& name)
{
    if (! object || ! isObject (*object))
        return std::nullopt;

    auto* dynamicObject = object->getDynamicObject();
    if (! dynamicObject->hasProperty (name))
        return std::nullopt;
    return dynamicObject->getProperty (name);
}

// A number within [minimum, maximum] as a double, or nothing when the value is
// not a finite number in that range.
std::optional<double> finiteNumberWithin (const juce::var& value, double minimum, double maximum)
{
    if (! isNumber (value))
        return std::nullopt;

    // Converts through var's numeric conversion; the isNumber check above keeps strings out.
    const auto number = static_cast<double> (value);
    if (! std::isfinite (number) || number < minimum || number > maximum)
        return std::nullopt;
    return number;
}

bool stringWithin (const Value& value, int maximumLength)
{
    // An absent value passes and a present non-string fails. Length is counted in code points, so
    // "低音" counts 2 although it takes 6 bytes.
    return ! value || (value->isString() && countUtf8CodePoints (value->toString()) <= maximumLength);
}

bool numberWithin (const Value& value, double minimum, double maximum, bool whole)
{
    if (! value)
        return true;

    const auto number = finiteNumberWithin (*value, minimum, maximum);
    // 3.0 passes as whole and 3.5 does not; a fraction is allowed when `whole` is false.
    return number && (! whole || std::trunc (*number) == *number);
}

bool wholeNumberWithin (const Value& value, double minimum, double maximum)
{
    return numberWithin (value, minimum, maximum, true);
}

// A required key: absent fails.
bool requiredWholeNumberWithin (const Value& value, double minimum, double maximum)
{
    return value && wholeNumberWithin (value, minimum, maximum);
}

bool arrayWithinLimit (const Value& value, int maximumItems)
{
    // An absent value passes; a present value must be an array of at most `maximumItems` entries.
    return ! value || (value->isArray() && value->size() <= maximumItems);
}

bool stringArrayWithinLimits (const Value& value, int maximumItems, int maximumLength)
{
    if (! arrayWithinLimit (value, maximumItems))
        return false;
    if (! value)
        return true;

    // Each item is wrapped as a present Value, so a non-string item fails.
    for (const auto& item : *value->getArray())
        if (! stringWithin (item, maximumLength))
            return false;
    return true;
}

bool pitchClassArrayWithinLimits (const Value& value)
{
    if (! arrayWithinLimit (value, maxPitchClassEntries))
        return false;
    if (! value)
        return true;

    // Rejects duplicate pitch classes: [0, 4, 4] fails at the second 4. The int cast is safe
    // because the range check has just limited the item to a whole 0..11.
    bool seen[12] {};
    for (const auto& item : *value->getArray())
    {
        if (! wholeNumberWithin (item, 0.0, 11.0))
            return false;

        auto& slot = seen[static_cast<int> (item)];
        if (slot)
            return false;
        slot = true;
    }
    return true;
}

// An int read with a fallback of 1 when absent; a fraction is dropped before
// the range test. Only numbers are accepted.
bool countWithin (const Value& value, double minimum, double maximum)
{
    // An absent value stands for the fallback 1, so it passes only when 1 is in range. A fraction
    // is dropped before the test, so 3.7 is tested as 3; a non-number such as the string "4"
    // fails.
    if (! value)
        return minimum <= 1.0 && 1.0 <= maximum;
    if (! isNumber (*value))
        return false;

    const auto number = std::trunc (static_cast<double> (*value));
    return std::isfinite (number) && number >= minimum && number <= maximum;
}

bool isOlderSchema (const Value& schemaVersion)
{
    // An absent version counts as the older schema.
    if (! schemaVersion)
        return true;
    // A non-number is converted with var's int conversion and compared with 2.
    if (! isNumber (*schemaVersion))
        return static_cast<int> (*schemaVersion) < 2;

    const auto number = static_cast<double> (*schemaVersion);
    // A non-finite number counts as older. The fraction is dropped, so 1.9 is older and 2.0 is
    // not.
    return ! std::isfinite (number) || std::trunc (number) < 2.0;
}

bool isPowerOfTwoDenominator (const Value& value)
{
    // Must be whole and in 1..32; an absent value passes.
    if (! wholeNumberWithin (value, 1.0, 32.0))
        return false;
    if (! value)
        return true;

    const auto denominator = static_cast<int> (*value);
    // A power of two has one bit set: 8 & 7 is 0 and passes, while 6 & 5 is 4 and fails. The
    // values left are 1, 2, 4, 8, 16 and 32.
    return (denominator & (denominator - 1)) == 0;
}

bool channelWithinLimits (const Value& entry, bool olderSchema)
{
    const auto channel = getProperty (entry, "channel");
    // Only the older schema may omit the channel; a channel that is present must be a whole 1..16
    // in either schema.
    if (! channel)
        return olderSchema;
    return wholeNumberWithin (channel, 1.0, 16.0);
}

bool noteEntryWithinLimits (const Value& entry, bool olderSchema)
{
    // Read once here so the end-tick sum below can reuse them.
    const auto start = getProperty (entry, "startTick");
    const auto duration = getProperty (entry, "durationTicks");

    if (! requiredWholeNumberWithin (getProperty (entry, "pitch"), 0.0, 127.0)
        || ! requiredWholeNumberWithin (start, 0.0, maxTick)
        || ! requiredWholeNumberWithin (duration, 1.0, maxTick)
        || ! requiredWholeNumberWithin (getProperty (entry, "velocity"), 1.0, 127.0)
        || ! channelWithinLimits (entry, olderSchema))
        return false;

    // Short-circuiting above guarantees both values are present here. The note's end must also
    // stay within maxTick, for example start maxTick - 10 with duration 20 fails.
    return static_cast<double> (*start) + static_cast<double> (*duration) <= maxTick;
}

bool controllerEntryWithinLimits (const Value& entry, bool olderSchema)
{
    return requiredWholeNumberWithin (getProperty (entry, "controller"), 0.0, 127.0)
        && requiredWholeNumberWithin (getProperty (entry, "tick"), 0.0, maxTick)
        && requiredWholeNumberWithin (getProperty (entry, "value"), 0.0, 127.0)
        && channelWithinLimits (entry, olderSchema);
}

bool pitchBendEntryWithinLimits (const Value& entry, bool olderSchema)
{
    return requiredWholeNumberWithin (getProperty (entry, "tick"), 0.0, maxTick)
        && requiredWholeNumberWithin (getProperty (entry, "value"), 0.0, 16383.0)
        && channelWithinLimits (entry, olderSchema);
}

bool articulationEntryWithinLimits (const Value& entry, bool olderSchema)
{
    const auto name = getProperty (entry, "name");
    // Unlike a note, an articulation's duration may be 0, and its name is required.
    return requiredWholeNumberWithin (getProperty (entry, "tick"), 0.0, maxTick)
        && requiredWholeNumberWithin (getProperty (entry, "durationTicks"), 0.0, maxTick)
        && name && stringWithin (name, maxArticulationNameCodePoints)
        && channelWithinLimits (entry, olderSchema);
}

using EntryRule = bool (*) (const Value&, bool);

// An array of objects (sketch entries or clips), each obeying its rule.
bool objectArrayWithinLimits (const Value& array, int maximumItems, EntryRule entryRule, bool olderSchema)
{
    if (! arrayWithinLimit (array, maximumItems))
        return false;
    if (! array)
        return true;

    // Every entry must be an object; a single number or string in the array fails it.
    for (const auto& entry : *array->getArray())
        if (! isObject (entry) || ! entryRule (entry, olderSchema))
            return false;
    return true;
}

bool inputClipWithinLimits (const Value& clip, bool olderSchema)
{
    // Each count is optional but, when present, must be a whole 0..maxEventCount.
    for (const auto* key : { "noteCount", "controllerEvents", "pitchBendEvents", "articulationEvents" })
        if (! wholeNumberWithin (getProperty (clip, key), 0.0, maxEventCount))
            return false;

    for (const auto* key : { "startTick", "endTick", "durationTicks" })
        if (! wholeNumberWithin (getProperty (clip, key), 0.0, maxTick))
            return false;

    // Checks run cheapest first, ending with the four sketches, each with its own entry cap and
    // rule.
    return pitchClassArrayWithinLimits (getProperty (clip, "pitchClasses"))
        && stringWithin (getProperty (clip, "id"), maxWordCodePoints)
        && stringWithin (getProperty (clip, "contentFingerprint"), maxFingerprintCodePoints)
        && stringWithin (getProperty (clip, "role"), maxWordCodePoints)
        && objectArrayWithinLimits (getProperty (clip, "noteSketch"), maxNoteSketchEntries, noteEntryWithinLimits, olderSchema)
        && objectArrayWithinLimits (getProperty (clip, "controllerSketch"), maxExpressionSketchEntries, controllerEntryWithinLimits, olderSchema)
        && objectArrayWithinLimits (getProperty (clip, "pitchBendSketch"), maxExpressionSketchEntries, pitchBendEntryWithinLimits, olderSchema)
        && objectArrayWithinLimits (getProperty (clip, "articulationSketch"), maxExpressionSketchEntries, articulationEntryWithinLimits, olderSchema);
}

bool topLevelWithinLimits (const Value& root)
{
    return stringWithin (getProperty (root, "requestId"), maxRequestIdCodePoints)
        && stringWithin (getProperty (root, "operation"), maxOperationCodePoints)
        && wholeNumberWithin (getProperty (root, "seed"), 0.0, 2147483647.0);
}

bool hostContextWithinLimits (const Value& host)
{
    // Tempo and playhead position may be fractional; the other host fields must be whole.
    return numberWithin (getProperty (host, "bpm"), 20.0, 400.0, false)
        && wholeNumberWithin (getProperty (host, "timeSigNumerator"), 1.0, 32.0)
        && isPowerOfTwoDenominator (getProperty (host, "timeSigDenominator"))
        && wholeNumberWithin (getProperty (host, "loopBars"), 1.0, maxBars)
        && numberWithin (getProperty (host, "playheadBars"), 0.0, maxBars, false);
}

bool userIntentWithinLimits (const Value& intent)
{
    return stringArrayWithinLimits (getProperty (intent, "styles"), maxWordListItems, maxWordCodePoints)
        && stringArrayWithinLimits (getProperty (intent, "emotions"), maxWordListItems, maxWordCodePoints)
        && stringWithin (getProperty (intent, "prompt"), maxPromptCodePoints)
        && stringWithin (getProperty (intent, "role"), maxWordCodePoints)
        && stringWithin (getProperty (intent, "instrument"), maxWordCodePoints)
        && numberWithin (getProperty (intent, "complexity"), 0.0, 1.0, false)
        && numberWithin (getProperty (intent, "variationAmount"), 0.0, 1.0, false);
}

bool outputSpecWithinLimits (const Value& output)
{
    // Bars and candidates go through countWithin, which drops fractions instead of rejecting them.
    return countWithin (getProperty (output, "bars"), 1.0, maxBars)
        && countWithin (getProperty (output, "candidates"), 1.0, (double) maxCandidates);
}
} // namespace

int countUtf8CodePoints (const juce::String& text)
{
    int count = 0;
    // Counts every byte except UTF-8 continuation bytes (10xxxxxx). For example, "é" is two bytes,
    // the second a continuation byte, so it counts 1.
    for (const auto* byte = text.toRawUTF8(); *byte != 0; ++byte)
        if ((static_cast<unsigned char> (*byte) & 0xc0u) != 0x80u)
            ++count;
    return count;
}

bool generationRequestShapeWithinLimits (const juce::var& form)
{
    // A form that is not an object has nothing to check and passes.
    if (! isObject (form))
        return true;

    const Value root = form;
    // Computed once and handed to every sketch entry rule through objectArrayWithinLimits.
    const auto olderSchema = isOlderSchema (getProperty (root, "schemaVersion"));

    return topLevelWithinLimits (root)
        && hostContextWithinLimits (getProperty (root, "hostContext"))
        && userIntentWithinLimits (getProperty (root, "userIntent"))
        && pitchClassArrayWithinLimits (getProperty (getProperty (root, "musicContext"), "allowedPitchClasses"))
        && objectArrayWithinLimits (getProperty (root, "inputClips"), maxInputClips, inputClipWithinLimits, olderSchema)
        && outputSpecWithinLimits (getProperty (root, "outputSpec"));
}
} // namespace tavo::melody::detail
