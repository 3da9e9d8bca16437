// The rules the candidate reader is built from: fence stripping, bounded
// properties, tick rescaling, pitch snapping, and what the reader keeps.
#include "gateway/AnswerFixtures.h"
#include "melody/common/JsonInputGuard.h"
#include "melody/common/Utf8.h"
#include "melody/gateway/AnswerReader.h"
#include "melody/gateway/detail/AnswerReaderDetail.h"

#include <gtest/gtest.h>

#include <limits>

namespace tavo::melody
{
namespace
{
using namespace test;

// Each row names a case, gives the raw answer text and the exact text stripMarkdownJsonFence must
// return; the name is streamed into the failure message.
struct FenceCase
{
    const char* name;
    const char* text;
    const char* stripped;
};

// Outer whitespace is trimmed first. A fence is removed only when its opening line ends in a line
// feed, and a missing closing fence is tolerated. A closing fence that is not at the very end is
// left in place, with everything after it. Example: "```\n" trims to "```", which has no line
// feed, so it comes back unchanged.
TEST (AnswerFence, StripsOnlyASurroundingFence)
{
    const FenceCase cases[] = {
        { "bare", "  {\"a\":1}\n", "{\"a\":1}" },
        { "json fence", "```json\n{\"a\":1}\n```", "{\"a\":1}" },
        { "fence without word, blanks around", " \n```\n  {\"a\":1}  \n```  \n", "{\"a\":1}" },
        { "no closing fence", "```json\n{\"a\":1}", "{\"a\":1}" },
        { "no line feed keeps the fence", "```json {\"a\":1}```", "```json {\"a\":1}```" },
        { "prose after the closing fence stays", "```json\n{\"a\":1}\n```\nHope this helps", "{\"a\":1}\n```\nHope this helps" },
        { "carriage return line ends", "```json\r\n{\"a\":1}\r\n```", "{\"a\":1}" },
        { "only a fence", "```", "```" },
        { "trailing line feed is trimmed first", "```\n", "```" },
        { "empty fenced block", "```json\n```", "" },
        { "inner fence is not touched", "{\"a\":\"```\"}", "{\"a\":\"```\"}" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (detail::stripMarkdownJsonFence (c.text), juce::String (c.stripped)) << c.name;
}

// The first call removes only the outer fence, leaving "```json\n{}\n```". The second call strips
// that one, so a doubly wrapped answer needs two passes.
TEST (AnswerFence, TwoPassesUnwrapADoubleFence)
{
    const auto twice = detail::stripMarkdownJsonFence (detail::stripMarkdownJsonFence ("```\n```json\n{}\n```\n```"));
    EXPECT_EQ (twice, "{}");
}

// Each row reads "v" from the json object through boundedIntProperty with the given fallback and
// bounds; an expected nullopt means the value is rejected rather than replaced.
struct IntCase
{
    const char* name;
    const char* json; // the object holding "v"
    int fallback, minimum, maximum;
    std::optional<int> expected;
};

// Absent or null values give the fallback clamped to the bounds, so 99 in 0..10 gives 10. Present
// values must be numbers with no fractional part that lie inside the bounds: 6e1 counts as 60, but
// 60.5, strings, booleans, arrays and objects are rejected. The int limit rows require values just
// outside 32 bits to fail rather than wrap.
TEST (AnswerBoundedInt, AcceptsOnlyWholeNumbersInRange)
{
    constexpr auto intMax = std::numeric_limits<int>::max();
    constexpr auto intMin = std::numeric_limits<int>::min();
    const IntCase cases[] = {
        { "absent gives the fallback", "{}", 7, 0, 10, 7 },
        { "null gives the fallback", "{\"v\":null}", 7, 0, 10, 7 },
        { "fallback is clamped", "{}", 99, 0, 10, 10 },
        { "integer", "{\"v\":10}", 0, 0, 10, 10 },
        { "at the minimum", "{\"v\":-4096}", 0, -4096, 4096, -4096 },
        { "past the maximum", "{\"v\":4097}", 0, -4096, 4096, std::nullopt },
        { "whole double", "{\"v\":60.0}", 0, 0, 127, 60 },
        { "exponent form", "{\"v\":6e1}", 0, 0, 127, 60 },
        { "fraction", "{\"v\":60.5}", 0, 0, 127, std::nullopt },
        { "string", "{\"v\":\"60\"}", 0, 0, 127, std::nullopt },
        { "boolean", "{\"v\":true}", 0, 0, 127, std::nullopt },
        { "array", "{\"v\":[60]}", 0, 0, 127, std::nullopt },
        { "object", "{\"v\":{\"x\":60}}", 0, 0, 127, std::nullopt },
        { "64-bit integer past the range", "{\"v\":2147483648}", 0, 0, intMax, std::nullopt },
        { "largest 32-bit value", "{\"v\":2147483647}", 0, 0, intMax, intMax },
        { "smallest 32-bit value", "{\"v\":-2147483648}", 0, intMin, intMax, intMin },
        { "below the smallest", "{\"v\":-2147483649}", 0, intMin, intMax, std::nullopt },
        { "huge double", "{\"v\":1e300}", 0, intMin, intMax, std::nullopt },
        { "huge 64-bit integer", "{\"v\":9223372036854775807}", 0, intMin, intMax, std::nullopt },
    };

    for (const auto& c : cases)
        EXPECT_EQ (detail::boundedIntProperty (parseGuardedJson (c.json), "v", c.fallback, c.minimum, c.maximum), c.expected)
            << c.name;

    // JSON text cannot carry an infinite number past the input guard; a var can.
    auto* infinite = new juce::DynamicObject();
    // Wrapping the DynamicObject in a juce::var below hands it to reference counting, so the raw
    // new needs no matching delete.
    infinite->setProperty ("v", std::numeric_limits<double>::infinity());
    EXPECT_EQ (detail::boundedIntProperty (juce::var (infinite), "v", 0, intMin, intMax), std::nullopt);
}

// An array root or a plain number has no named properties, so the lookup behaves as absent and
// gives the fallback 5.
TEST (AnswerBoundedInt, AValueThatIsNoObjectHasNoProperties)
{
    EXPECT_EQ (detail::boundedIntProperty (parseGuardedJson ("[1]"), "v", 5, 0, 10), 5);
    EXPECT_EQ (detail::boundedIntProperty (juce::var (3), "v", 5, 0, 10), 5);
}

// The limit counts code points, not bytes, so 256 copies of a three-byte character pass a limit of
// 256. Strings come back untrimmed and non-strings are rejected. A null value yields the fallback,
// but an absent value whose fallback is itself over the limit is rejected.
TEST (AnswerBoundedString, CountsCodePointsAndAcceptsOnlyStrings)
{
    const auto drum = utf8 ("鼓");
    juce::String exactly256, chinese256;
    for (int i = 0; i < 256; ++i)
    {
        exactly256 << "a";
        chinese256 << drum;
    }

    auto objectWith = [] (const juce::var& value) { return jsonObject ({ { "v", value } }); };

    EXPECT_EQ (detail::boundedStringProperty (objectWith (exactly256), "v", {}, 256), exactly256);
    EXPECT_EQ (detail::boundedStringProperty (objectWith (chinese256), "v", {}, 256), chinese256); // 768 bytes
    EXPECT_EQ (detail::boundedStringProperty (objectWith (exactly256 + "a"), "v", {}, 256), std::nullopt);
    EXPECT_EQ (detail::boundedStringProperty (objectWith ("  keep blanks "), "v", {}, 256), juce::String ("  keep blanks "));
    EXPECT_EQ (detail::boundedStringProperty (objectWith (12), "v", {}, 256), std::nullopt);
    EXPECT_EQ (detail::boundedStringProperty (objectWith (jsonArray()), "v", {}, 256), std::nullopt);
    EXPECT_EQ (detail::boundedStringProperty (objectWith ({}), "v", "fallback", 256), juce::String ("fallback"));
    EXPECT_EQ (detail::boundedStringProperty (jsonObject(), "v", exactly256 + "a", 256), std::nullopt);
}

// A tick value at the answer's resolution and the value expected at 960 ticks per quarter, or
// nullopt when it is rejected.
struct TickCase
{
    int value, ticksPerQuarter;
    std::optional<int> expected;
};

// The result is value * 960 / ticksPerQuarter with halves rounded up. For example, 3 at 1920 is
// 1.5 and gives 2, 20 at 38400 is exactly 0.5 and gives 1, and 19 gives 0.475 and rounds to 0.
// Negative values, a zero resolution and results above the int maximum (2236963 * 960 =
// 2147484480) give nullopt. Because intMax at 960 must stay intMax, the computation has to survive
// intMax * 960 without overflow.
TEST (AnswerTicks, RescaleTo960RoundingHalvesAwayFromZero)
{
    constexpr auto intMax = std::numeric_limits<int>::max();
    const TickCase cases[] = {
        { 240, 480, 480 },
        { 1, 1920, 1 },          // 0.5
        { 3, 1920, 2 },          // 1.5: not to even
        { 5, 1920, 3 },          // 2.5
        { 1, 38400, 0 },         // 0.025
        { 19, 38400, 0 },        // 0.475
        { 20, 38400, 1 },        // exactly 0.5
        { 1, 7, 137 },           // 137.14
        { 11, 7, 1509 },         // 1508.57
        { intMax, 960, intMax },
        { intMax, 38400, 53687091 },   // 53687091.175
        { 2236962, 1, 2147483520 },
        { 2236963, 1, std::nullopt },  // 2147484480
        { -1, 960, std::nullopt },
        { 10, 0, std::nullopt },
    };

    for (const auto& c : cases)
        EXPECT_EQ (detail::answerTicksToClipTicks (c.value, c.ticksPerQuarter), c.expected) << c.value << " at " << c.ticksPerQuarter;
}

// Pitch to snap, allowed pitch classes and note range written into AiGenerationRepairOptions, plus
// the expected MIDI note.
struct SnapCase
{
    int pitch;
    std::vector<int> allowed;
    int lowest, highest;
    int expected;
};

// The bounds are swapped if given reversed and limited to 0..127, and the pitch is clamped to
// them. It then moves to the nearest in-range pitch whose class is allowed, taking the lower one
// on ties: 50 with classes 0, 4, 7 is 2 from both 48 and 52 and gives 48. Classes wrap modulo 12,
// so 12 is 0, -1 is 11 and 14 is 2. With no classes, or no allowed pitch in range, the clamped
// pitch is kept, so 61 in 61..62 with class 0 stays 61.
TEST (AnswerPitchSnap, ClampsThenTakesTheNearestAllowedPitchLowerOnTies)
{
    const SnapCase cases[] = {
        { 61, { 0, 4, 7 }, 0, 127, 60 },
        { 62, { 0, 4, 7 }, 0, 127, 60 },   // 60 and 64 equally near
        { 63, { 0, 4, 7 }, 0, 127, 64 },
        { 70, { 0, 4, 7 }, 24, 59, 55 },   // clamped to 59, then snapped
        { 70, {}, 24, 59, 59 },
        { 130, {}, 0, 127, 127 },
        { 60, { 12, -1 }, 0, 127, 60 },    // classes 0 and 11
        { 61, { -1 }, 0, 127, 59 },
        { 66, { 14 }, 0, 127, 62 },        // class 2
        { 50, { 0, 4, 7 }, 59, 24, 48 },   // bounds given the wrong way round
        { 61, { 0 }, 61, 62, 61 },         // no allowed pitch in the range
        { -20, { 0 }, -10, 200, 0 },       // bounds limited to 0..127
        { 127, { 1 }, 0, 127, 121 },
    };

    for (const auto& c : cases)
    {
        AiGenerationRepairOptions options;
        options.allowedPitchClasses = c.allowed;
        options.lowestNote = c.lowest;
        options.highestNote = c.highest;
        EXPECT_EQ (detail::snapPitchToAllowedPitchClass (c.pitch, options), c.expected)
            << c.pitch << " in " << c.lowest << ".." << c.highest;
    }
}

// The accepted rows show drum or percussion in any letter case and the character 鼓 mark a drum
// role, even inside longer text. An empty role, a word split by a space and another Chinese
// percussion word do not.
TEST (AnswerDrumRole, NamesDrumsInAnyCaseAndInChinese)
{
    for (const auto* role : { "drums", "Drum Kit", "PERCUSSION", "鼓组", "electronic 鼓" })
        EXPECT_TRUE (detail::isDrumCandidateRole (utf8 (role))) << role;
    for (const auto* role : { "", "bass", "dru m", "打击" })
        EXPECT_FALSE (detail::isDrumCandidateRole (utf8 (role))) << role;
}

// The document goes through compactJson and parseGuardedJson before it is read, so each test also
// passes the guard that real answer text meets. Omitted options default to an empty set.
std::optional<MidiCandidateSet> read (const juce::var& document, const AiGenerationRepairOptions& options = {})
{
    // Through the text form, as answers arrive.
    return candidateSetFromParsedAiObject (parseGuardedJson (compactJson (document)), options);
}

// Each place that expects an object (the root, a candidate entry and a note entry) must reject an
// array holding the same data, while the unchanged small document still reads.
TEST (AnswerReaderShape, ArraysAreNeverTakenForObjects)
{
    auto nested = smallDocument();
    // Wraps the first candidate in an extra array, so candidates becomes [[candidate]].
    member (nested, "candidates") = jsonArray ({ jsonArray ({ item (member (nested, "candidates"), 0) }) });
    EXPECT_FALSE (read (nested).has_value()) << "a candidate entry that is an array";

    auto noteArray = smallDocument();
    // Replaces the second note's object with a positional array of four numbers.
    item (member (item (member (noteArray, "candidates"), 0), "notes"), 1) = jsonArray ({ 60, 0, 480, 90 });
    EXPECT_FALSE (read (noteArray).has_value()) << "a note entry that is an array";

    EXPECT_FALSE (read (jsonArray ({ smallDocument() })).has_value()) << "a root that is an array";
    EXPECT_TRUE (read (smallDocument()).has_value());
}

// An articulation with no name takes it from the articulation member only when that member is a
// string, which is trimmed. Objects, arrays, numbers and null make the whole read fail instead of
// dropping the one entry.
TEST (AnswerReaderArticulations, OnlyAStringStandsInForAMissingName)
{
    auto withArticulation = [] (const juce::var& value)
    {
        return candidatesDocument ({ answerCandidate (melodicNotes (2), { { "articulations", jsonArray ({ jsonObject ({ { "tick", 0 }, { "articulation", value } }) }) } }) });
    };

    const auto named = read (withArticulation ("  legato "));
    ASSERT_TRUE (named.has_value());
    ASSERT_EQ (named->candidates[0].articulations.size(), 1u);
    EXPECT_EQ (named->candidates[0].articulations[0].name, "legato");

    // An object's text form holds its address, so two readings would differ.
    EXPECT_FALSE (read (withArticulation (jsonObject ({ { "kind", "legato" } }))).has_value());
    EXPECT_FALSE (read (withArticulation (jsonArray ({ "legato" }))).has_value());
    EXPECT_FALSE (read (withArticulation (5)).has_value());
    EXPECT_FALSE (read (withArticulation ({})).has_value()) << "no name and a null articulation";
}

// A non-blank options role is trimmed and overrides every candidate's role. A blank one leaves
// each candidate's own role untrimmed and gives "generated-midi" to a candidate that has none.
TEST (AnswerReaderRoles, TheOptionsRoleWinsWhenNotBlank)
{
    const auto document = candidatesDocument ({ answerCandidate (melodicNotes (2), { { "role", "  lead " } }),
                                                answerCandidate (melodicNotes (2)) });
    AiGenerationRepairOptions options;

    options.role = "  bass ";
    const auto forced = read (document, options);
    ASSERT_TRUE (forced.has_value());
    EXPECT_EQ (forced->candidates[0].role, "bass");
    EXPECT_EQ (forced->candidates[1].role, "bass");

    options.role = "   ";
    const auto own = read (document, options);
    ASSERT_TRUE (own.has_value());
    EXPECT_EQ (own->candidates[0].role, "  lead ");
    EXPECT_EQ (own->candidates[1].role, "generated-midi");
}

// A present startTick is validated even when tick is valid too, so a negative startTick fails the
// read; an event with neither member also fails.
TEST (AnswerReaderEvents, ABadStartTickFailsEvenWhenTickIsGiven)
{
    auto withControllers = [] (const juce::var& cc)
    {
        return candidatesDocument ({ answerCandidate (melodicNotes (2), { { "cc", jsonArray ({ cc }) } }) });
    };

    EXPECT_TRUE (read (withControllers (jsonObject ({ { "controller", 1 }, { "value", 5 }, { "tick", 10 }, { "startTick", 3 } }))).has_value());
    EXPECT_FALSE (read (withControllers (jsonObject ({ { "controller", 1 }, { "value", 5 }, { "tick", 10 }, { "startTick", -3 } }))).has_value());
    EXPECT_FALSE (read (withControllers (jsonObject ({ { "controller", 1 }, { "value", 5 } }))).has_value()) << "no tick at all";
}
} // namespace
} // namespace tavo::melody
