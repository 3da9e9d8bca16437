// From the text of a successful gateway answer to checked, ranked, stamped
// candidates, or to one failure line.
#include "gateway/AnswerFixtures.h"
#include "melody/common/Utf8.h"
#include "melody/gateway/AnswerHandling.h"
#include "melody/gateway/detail/AnswerHandlingDetail.h"
#include "melody/gateway/detail/AnswerReaderDetail.h"
#include "melody/midi/MidiClipMetrics.h"
#include "melody/request/RequestIdentity.h"
#include "support/HostileJson.h"
#include "support/SmallStackThread.h"

#include <gtest/gtest.h>

#include <functional>

namespace tavo::melody
{
namespace
{
using namespace test;

// Feeds one answer text to resultFromSuccessfulGatewayResponse, with defaults most tests share.
// The defaults are a 256-bar lead request (room for 4096 fixture notes at 16 per bar), the Vantor
// tier, 1234 ms elapsed and a fresh, not replayed, answer. The callee takes the tier before the
// request, unlike this wrapper.
AiGatewayGenerateResult handle (const juce::String& answer, const GenerationRequest& request = leadRequest(),
                                AiModelTier tier = AiModelTier::Vantor, int elapsedMs = 1234, bool replayed = false)
{
    return resultFromSuccessfulGatewayResponse (answer, tier, request, elapsedMs, replayed);
}

// The failure texts the handler returns. The first two are compared whole; the quality text is
// only a prefix, followed by the findings.
juce::String noCandidates() { return utf8 ("Tavo AI Gateway 没有返回可用的 MIDI 候选"); }
juce::String tooLarge() { return utf8 ("Tavo AI Gateway 响应超过 8 MiB 安全上限"); }
juce::String qualityPrefix() { return utf8 ("Tavo AI Gateway MIDI 质量检查未通过："); }

// The four results an outcome case can expect. Only ok keeps candidates; the three failures differ
// only in their message and in whether the raw answer is kept.
enum class Outcome
{
    ok,
    noCandidates,
    qualityFailed,
    tooLarge
};

// --- Small answers, each one change away from a valid one ----------------------

using Change = std::function<void (juce::var& document)>;

// Starts from the valid small document (one candidate, four notes), applies one change and writes
// it as compact JSON. Each case therefore differs from a passing answer in exactly one place, so
// its outcome is due to that change alone.
juce::String documentWith (const Change& change)
{
    auto document = smallDocument();
    change (document);
    return compactJson (document);
}

// Both helpers return references into the tree, so assignments through them change the document.
// member adds a missing name as an empty var, and item needs an index already in range.
juce::var& firstCandidate (juce::var& document) { return item (member (document, "candidates"), 0); }
juce::var& firstNote (juce::var& document) { return item (member (firstCandidate (document), "notes"), 0); }

// Sets or adds one member on the first candidate. Passing {} stores an empty var, which the
// cc_null case expects to be read like an absent list.
juce::String candidateSet (const char* name, const juce::var& value)
{
    return documentWith ([=] (juce::var& d) { member (firstCandidate (d), name) = value; });
}

juce::String topLevelSet (const char* name, const juce::var& value)
{
    return documentWith ([=] (juce::var& d) { member (d, name) = value; });
}

juce::String noteSet (const char* name, const juce::var& value)
{
    return documentWith ([=] (juce::var& d) { member (firstNote (d), name) = value; });
}

// Drops one member from the first note, as in velocity_missing, which the handler must refuse
// rather than fill in.
juce::String noteWithout (const char* name)
{
    return documentWith ([=] (juce::var& d) { firstNote (d).getDynamicObject()->removeProperty (name); });
}

// Repeats `unit` `characters` times. The id_256 case uses a three-byte character and still passes,
// so the text limits count characters, not UTF-8 bytes.
juce::String text (int characters, const char* unit = "a")
{
    return juce::String::repeatedString (utf8 (unit), characters);
}

// Builds a list of `count` entries, with entry i made by `make (i)`.
juce::var events (int count, const std::function<juce::var (int)>& make)
{
    juce::Array<juce::var> list;
    for (int i = 0; i < count; ++i)
        list.add (make (i));
    return juce::var (std::move (list));
}

// Event lists long enough to reach the per-candidate caps: CC 1 with values cycling 0..127 one
// tick apart, bends alternating 8192 and 8193, and a legato articulation on each tick.
juce::var controllers (int count) { return events (count, [] (int i) { return jsonObject ({ { "controller", 1 }, { "value", i % 128 }, { "tick", i } }); }); }
juce::var bends (int count) { return events (count, [] (int i) { return jsonObject ({ { "value", 8192 + i % 2 }, { "tick", i } }); }); }
juce::var articulations (int count) { return events (count, [] (int i) { return jsonObject ({ { "tick", i }, { "name", "legato" } }); }); }

// Builds `count` candidates whose first pitch is 50 + i, so no two are alike. The table expects 8
// to pass and 9 to refuse the whole answer.
juce::String withCandidates (int count)
{
    std::vector<juce::var> candidates;
    for (int i = 0; i < count; ++i)
        candidates.push_back (answerCandidate (melodicNotes (4, 50 + i)));
    return compactJson (candidatesDocument (std::move (candidates)));
}

// Puts a one-entry list under `list` on the first candidate, to test a single malformed or
// boundary event.
juce::String withEvent (const char* list, const juce::var& event)
{
    return candidateSet (list, jsonArray ({ event }));
}

// Wraps `content` as the assistant message text of a chat envelope, then applies an optional
// change to the envelope itself, such as a null id or a numeric model. An empty change leaves the
// envelope as built.
juce::String enveloped (const juce::String& content, const Change& change = {})
{
    auto envelope = chatEnvelope (content);
    if (change)
        change (envelope);
    return compactJson (envelope);
}

juce::String smallText() { return compactJson (smallDocument()); }

// An answer of exactly `bytes` UTF-8 bytes: the small document with an ignored
// member padded with three-byte characters.
juce::String answerOfBytes (size_t bytes)
{
    // Measures the document with empty padding first, then pads with remaining / 3 three-byte
    // characters and remaining % 3 single-byte ones. For example, 10 bytes left gives three "鼓" (9
    // bytes) and one "a". The subtraction is unsigned, so `bytes` must be at least the size with
    // empty padding.
    auto document = smallDocument();
    member (document, "padding") = juce::String();
    const auto remaining = bytes - compactJson (document).getNumBytesAsUTF8();
    member (document, "padding") = text ((int) (remaining / 3), "鼓") + text ((int) (remaining % 3));
    return compactJson (document);
}

// One table row. The answer is a function, so multi-megabyte texts are built only when their own
// test runs.
struct OutcomeCase
{
    const char* name;
    std::function<juce::String()> answer;
    Outcome expected;
};

// Lets gtest print a failing parameter by its case name.
void PrintTo (const OutcomeCase& c, std::ostream* out) { *out << c.name; }

class AnswerOutcome : public testing::TestWithParam<OutcomeCase>
{
};

// Ok cases return early once the raw answer is kept. Every failure then falls through to the
// shared checks: no candidates, selected index 0, no HTTP status and no authentication failure.
// The raw answer is kept on every failure except tooLarge, which carries none.
TEST_P (AnswerOutcome, IsAsExpected)
{
    const auto answer = GetParam().answer();
    const auto result = handle (answer);

    switch (GetParam().expected)
    {
        case Outcome::ok:
            EXPECT_TRUE (result.ok) << result.message;
            EXPECT_FALSE (result.candidates.candidates.empty());
            EXPECT_EQ (result.rawResponse, answer);
            return;
        case Outcome::noCandidates:
            EXPECT_EQ (result.message, noCandidates());
            break;
        case Outcome::qualityFailed:
            EXPECT_TRUE (result.message.startsWith (qualityPrefix())) << result.message;
            break;
        case Outcome::tooLarge:
            EXPECT_EQ (result.message, tooLarge());
            EXPECT_TRUE (result.rawResponse.isEmpty());
            break;
    }

    EXPECT_FALSE (result.ok);
    EXPECT_TRUE (result.candidates.candidates.empty());
    EXPECT_EQ (result.candidates.selectedIndex, 0);
    EXPECT_EQ (result.httpStatus, 0);
    EXPECT_FALSE (result.authenticationFailed);
    if (GetParam().expected != Outcome::tooLarge)
    {
        EXPECT_EQ (result.rawResponse, answer);
    }
}

// Most limits appear as a pair: the last accepted value and the first refused one, e.g. notes_4096
// and notes_4097. One bad field refuses the whole answer, not only that field.
// start_plus_length_at_int_max ends exactly at 2147483647, so it is read but fails the bar-length
// check; one more tick overflows and is refused while reading. Rescaling ticksPerQuarter from 959
// to 960 pushes a start of 2147483000 past the int range. An over-64-bit pitch literal must not
// wrap to a usable pitch.
const OutcomeCase outcomeCases[] = {
    { "valid_small_document", [] { return smallText(); }, Outcome::ok },
    // Candidates.
    { "candidates_8", [] { return withCandidates (8); }, Outcome::ok },
    { "candidates_9", [] { return withCandidates (9); }, Outcome::noCandidates },
    { "candidates_empty", [] { return topLevelSet ("candidates", jsonArray()); }, Outcome::noCandidates },
    { "candidates_object", [] { return topLevelSet ("candidates", jsonObject ({ { "notes", melodicNotes (2) } })); }, Outcome::noCandidates },
    { "candidates_missing", [] { return compactJson (jsonObject ({ { "notes", melodicNotes (2) } })); }, Outcome::noCandidates },
    { "candidate_entry_array", [] { return topLevelSet ("candidates", jsonArray ({ jsonArray ({ answerCandidate (melodicNotes (2)) }) })); }, Outcome::noCandidates },
    { "only_candidate_without_notes", [] { return candidateSet ("notes", jsonArray()); }, Outcome::noCandidates },
    // Per-candidate list limits.
    { "notes_4096", [] { return candidateSet ("notes", melodicNotes (4096)); }, Outcome::ok },
    { "notes_4097", [] { return candidateSet ("notes", melodicNotes (4097)); }, Outcome::noCandidates },
    { "cc_8192", [] { return candidateSet ("cc", controllers (8192)); }, Outcome::ok },
    { "cc_8193", [] { return candidateSet ("cc", controllers (8193)); }, Outcome::noCandidates },
    { "cc_object", [] { return candidateSet ("cc", jsonObject()); }, Outcome::noCandidates },
    { "cc_null", [] { return candidateSet ("cc", {}); }, Outcome::ok },
    { "bends_8192", [] { return candidateSet ("pitchBends", bends (8192)); }, Outcome::ok },
    { "bends_8193", [] { return candidateSet ("pitchBends", bends (8193)); }, Outcome::noCandidates },
    { "articulations_4096", [] { return candidateSet ("articulations", articulations (4096)); }, Outcome::ok },
    { "articulations_4097", [] { return candidateSet ("articulations", articulations (4097)); }, Outcome::noCandidates },
    // Texts.
    { "id_256", [] { return candidateSet ("id", text (256, "鼓")); }, Outcome::ok },
    { "id_257", [] { return candidateSet ("id", text (257)); }, Outcome::noCandidates },
    { "id_number", [] { return candidateSet ("id", 7); }, Outcome::noCandidates },
    { "title_256", [] { return candidateSet ("title", text (256)); }, Outcome::ok },
    { "title_257", [] { return candidateSet ("title", text (257)); }, Outcome::noCandidates },
    { "role_256", [] { return candidateSet ("role", text (256)); }, Outcome::ok },
    { "role_257", [] { return candidateSet ("role", text (257)); }, Outcome::noCandidates },
    { "candidate_request_id_257", [] { return candidateSet ("requestId", text (257)); }, Outcome::noCandidates },
    { "top_request_id_256", [] { return topLevelSet ("requestId", text (256)); }, Outcome::ok },
    { "top_request_id_257", [] { return topLevelSet ("requestId", text (257)); }, Outcome::noCandidates },
    { "articulation_name_128", [] { return withEvent ("articulations", jsonObject ({ { "tick", 0 }, { "name", text (128) } })); }, Outcome::ok },
    { "articulation_name_129", [] { return withEvent ("articulations", jsonObject ({ { "tick", 0 }, { "name", text (129) } })); }, Outcome::noCandidates },
    { "articulation_fallback_129", [] { return withEvent ("articulations", jsonObject ({ { "tick", 0 }, { "articulation", text (129) } })); }, Outcome::noCandidates },
    // Numbers.
    { "seed_int_min", [] { return topLevelSet ("seed", (juce::int64) -2147483648LL); }, Outcome::ok },
    { "seed_past_int_max", [] { return topLevelSet ("seed", (juce::int64) 2147483648LL); }, Outcome::noCandidates },
    { "seed_string", [] { return topLevelSet ("seed", "12"); }, Outcome::noCandidates },
    { "ticks_per_quarter_1", [] { return candidateSet ("ticksPerQuarter", 1); }, Outcome::ok },
    { "ticks_per_quarter_38400", [] { return candidateSet ("ticksPerQuarter", 38400); }, Outcome::ok },
    { "ticks_per_quarter_0", [] { return candidateSet ("ticksPerQuarter", 0); }, Outcome::noCandidates },
    { "ticks_per_quarter_38401", [] { return candidateSet ("ticksPerQuarter", 38401); }, Outcome::noCandidates },
    { "pitch_minus_4096", [] { return noteSet ("pitch", -4096); }, Outcome::ok },
    { "pitch_minus_4097", [] { return noteSet ("pitch", -4097); }, Outcome::noCandidates },
    { "pitch_4096", [] { return noteSet ("pitch", 4096); }, Outcome::ok },
    { "pitch_4097", [] { return noteSet ("pitch", 4097); }, Outcome::noCandidates },
    { "pitch_whole_double", [] { return noteSet ("pitch", 60.0); }, Outcome::ok },
    { "pitch_fraction", [] { return noteSet ("pitch", 60.5); }, Outcome::noCandidates },
    { "pitch_string", [] { return noteSet ("pitch", "60"); }, Outcome::noCandidates },
    { "pitch_boolean", [] { return noteSet ("pitch", true); }, Outcome::noCandidates },
    { "pitch_wrapping_to_60", [] { return noteSet ("pitch", 61).replace ("\"pitch\":61", "\"pitch\":18446744073709551676"); }, Outcome::noCandidates },
    { "start_minus_1", [] { return noteSet ("startTick", -1); }, Outcome::noCandidates },
    { "duration_0", [] { return noteSet ("durationTicks", 0); }, Outcome::noCandidates },
    { "velocity_minus_4096", [] { return noteSet ("velocity", -4096); }, Outcome::ok },
    { "velocity_4097", [] { return noteSet ("velocity", 4097); }, Outcome::noCandidates },
    { "velocity_missing", [] { return noteWithout ("velocity"); }, Outcome::noCandidates },
    { "pitch_null", [] { return noteSet ("pitch", {}); }, Outcome::noCandidates },
    { "channel_minus_64", [] { return noteSet ("channel", -64); }, Outcome::ok },
    { "channel_64", [] { return noteSet ("channel", 64); }, Outcome::ok },
    { "channel_65", [] { return noteSet ("channel", 65); }, Outcome::noCandidates },
    { "note_entry_array", [] { return documentWith ([] (juce::var& d) { firstNote (d) = jsonArray ({ 60, 0, 480, 90 }); }); }, Outcome::noCandidates },
    { "start_plus_length_at_int_max", [] { return documentWith ([] (juce::var& d) { member (firstNote (d), "startTick") = 2147483000; member (firstNote (d), "durationTicks") = 647; }); }, Outcome::qualityFailed },
    { "start_plus_length_past_int_max", [] { return documentWith ([] (juce::var& d) { member (firstNote (d), "startTick") = 2147483000; member (firstNote (d), "durationTicks") = 648; }); }, Outcome::noCandidates },
    { "start_rescaled_past_int_max", [] { return documentWith ([] (juce::var& d) { member (firstCandidate (d), "ticksPerQuarter") = 959; member (firstNote (d), "startTick") = 2147483000; }); }, Outcome::noCandidates },
    { "cc_controller_4096", [] { return withEvent ("cc", jsonObject ({ { "controller", 4096 }, { "value", 1 }, { "tick", 0 } })); }, Outcome::ok },
    { "cc_controller_4097", [] { return withEvent ("cc", jsonObject ({ { "controller", 4097 }, { "value", 1 }, { "tick", 0 } })); }, Outcome::noCandidates },
    { "cc_value_minus_4097", [] { return withEvent ("cc", jsonObject ({ { "controller", 1 }, { "value", -4097 }, { "tick", 0 } })); }, Outcome::noCandidates },
    { "cc_tick_int_max", [] { return withEvent ("cc", jsonObject ({ { "controller", 1 }, { "value", 0 }, { "tick", 2147483647 } })); }, Outcome::qualityFailed },
    { "cc_tick_past_int_max", [] { return withEvent ("cc", jsonObject ({ { "controller", 1 }, { "value", 0 }, { "tick", (juce::int64) 2147483648LL } })); }, Outcome::noCandidates },
    { "cc_entry_array", [] { return withEvent ("cc", jsonArray ({ 1, 0, 0 })); }, Outcome::noCandidates },
    { "bend_65536", [] { return withEvent ("pitchBends", jsonObject ({ { "value", 65536 }, { "tick", 0 } })); }, Outcome::ok },
    { "bend_65537", [] { return withEvent ("pitchBends", jsonObject ({ { "value", 65537 }, { "tick", 0 } })); }, Outcome::noCandidates },
    { "bend_minus_65537", [] { return withEvent ("pitchBends", jsonObject ({ { "value", -65537 }, { "tick", 0 } })); }, Outcome::noCandidates },
    { "bend_entry_array", [] { return withEvent ("pitchBends", jsonArray ({ 8192 })); }, Outcome::noCandidates },
    { "articulation_entry_array", [] { return withEvent ("articulations", jsonArray ({ "legato" })); }, Outcome::noCandidates },
    { "articulation_object_fallback", [] { return withEvent ("articulations", jsonObject ({ { "tick", 0 }, { "articulation", jsonObject() } })); }, Outcome::noCandidates },
    // Fences (model output inside a chat envelope).
    { "content_fenced", [] { return enveloped ("```json\n" + smallText() + "\n```"); }, Outcome::ok },
    { "content_fenced_twice", [] { return enveloped ("```\n```json\n" + smallText() + "\n```\n```"); }, Outcome::ok },
    { "content_prose_after_fence", [] { return enveloped ("```json\n" + smallText() + "\n```\nEnjoy!"); }, Outcome::ok },
    { "content_prose_before_fence", [] { return enveloped ("Here you go:\n```json\n" + smallText() + "\n```"); }, Outcome::noCandidates },
    { "content_fence_without_line_feed", [] { return enveloped ("```json " + smallText() + "```"); }, Outcome::noCandidates },
    { "bare_document_fenced", [] { return "```json\n" + smallText() + "\n```"; }, Outcome::noCandidates },
    // Envelope variants.
    { "content_object", [] { return enveloped ({}, [] (juce::var& e) { member (member (item (member (e, "choices"), 0), "message"), "content") = smallDocument(); }); }, Outcome::noCandidates },
    { "content_not_json", [] { return enveloped ("I cannot do that."); }, Outcome::noCandidates },
    { "id_256_characters", [] { return enveloped (smallText(), [] (juce::var& e) { member (e, "id") = text (256); }); }, Outcome::ok },
    { "id_257_characters", [] { return enveloped (smallText(), [] (juce::var& e) { member (e, "id") = text (257); }); }, Outcome::noCandidates },
    { "id_null", [] { return enveloped (smallText(), [] (juce::var& e) { member (e, "id") = juce::var(); }); }, Outcome::ok },
    { "model_numeric", [] { return enveloped (smallText(), [] (juce::var& e) { member (e, "model") = 4; }); }, Outcome::noCandidates },
    { "usage_null", [] { return enveloped (smallText(), [] (juce::var& e) { member (e, "usage") = juce::var(); }); }, Outcome::ok },
    { "choices_empty_with_bare_document", [] { return topLevelSet ("choices", jsonArray()); }, Outcome::ok },
    { "choice_array_falls_back_to_whole_answer", [] { return enveloped (smallText(), [] (juce::var& e) { item (member (e, "choices"), 0) = jsonArray(); }); }, Outcome::noCandidates },
    { "message_array_falls_back_to_whole_answer", [] { return enveloped (smallText(), [] (juce::var& e) { member (item (member (e, "choices"), 0), "message") = jsonArray ({ jsonObject ({ { "content", smallText() } }) }); }); }, Outcome::noCandidates },
    // Whole texts.
    { "not_json", [] { return juce::String ("candidates: none"); }, Outcome::noCandidates },
    { "empty", [] { return juce::String(); }, Outcome::noCandidates },
    { "root_array", [] { return "[" + smallText() + "]"; }, Outcome::noCandidates },
    { "exactly_8_mib", [] { return answerOfBytes (maxGatewayAnswerBytes); }, Outcome::ok },
    { "8_mib_and_one_byte", [] { return answerOfBytes (maxGatewayAnswerBytes + 1); }, Outcome::tooLarge },
    // Hostile texts.
    { "nested_arrays_60000", [] { return nestedArrays (60000); }, Outcome::noCandidates },
    { "nested_arrays_60000_in_content", [] { return enveloped (nestedArrays (60000)); }, Outcome::noCandidates },
    { "one_object_of_300000_keys", [] { return wideObject (300000); }, Outcome::noCandidates },
    { "300000_keys_in_small_objects", [] { return manyKeys (300000, 4000); }, Outcome::noCandidates },
};

// Names each generated test after its case. Every name must therefore be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (Answers, AnswerOutcome, testing::ValuesIn (outcomeCases),
                          [] (const testing::TestParamInfo<OutcomeCase>& param) { return std::string (param.param.name); });

// --- What a kept answer carries ----------------------------------------------------

TEST (AnswerEnvelope, FencedContentIsReadWithTheEnvelopeFields)
{
    // The id and model are padded with spaces to show that the handler trims envelope fields. The
    // token counts are the usage that chatEnvelope always writes.
    const auto result = handle (enveloped ("```json\n" + smallText() + "\n```", [] (juce::var& e)
                                           {
                                               member (e, "id") = "  chatcmpl-9  ";
                                               member (e, "model") = " provider-x ";
                                           }));
    ASSERT_TRUE (result.ok) << result.message;
    // The ASSERT above has already stopped the test if the answer failed; .at still throws rather
    // than reading past an empty list.
    const auto& generation = result.candidates.candidates.at (0).generation;
    EXPECT_EQ (generation.responseId, "chatcmpl-9");
    EXPECT_EQ (generation.providerModel, "provider-x");
    EXPECT_EQ (generation.promptTokens, 1200);
    EXPECT_EQ (generation.completionTokens, 3400);
    EXPECT_EQ (generation.totalTokens, 4600);
}

// Without an envelope there is no response id. The provider model falls back to the tier's label,
// and each token count is -1, meaning not reported.
TEST (AnswerEnvelope, ABareDocumentHasNoResponseIdNorTokenCounts)
{
    const auto result = handle (smallText(), leadRequest(), AiModelTier::Zentra);
    ASSERT_TRUE (result.ok) << result.message;
    const auto& generation = result.candidates.candidates.at (0).generation;
    EXPECT_TRUE (generation.responseId.isEmpty());
    EXPECT_EQ (generation.providerModel, getAiModelTierSpec (AiModelTier::Zentra).label);
    EXPECT_EQ (generation.promptTokens, -1);
    EXPECT_EQ (generation.completionTokens, -1);
    EXPECT_EQ (generation.totalTokens, -1);
}

struct TokenCase
{
    const char* name;
    juce::var usage;
    int expected;
};

TEST (AnswerEnvelope, TokenCountsOutsideThe32BitRangeAreNotReported)
{
    // A count is reported only when it is a number within int range. A fraction is cut toward zero
    // (77.9 gives 77). Nulls, absent fields, strings, a usage array, 3000000000 (above 2147483647)
    // and 1e300 all give -1.
    const TokenCase cases[] = {
        { "integer", jsonObject ({ { "total_tokens", 77 } }), 77 },
        { "fraction is cut", jsonObject ({ { "total_tokens", 77.9 } }), 77 },
        { "null", jsonObject ({ { "total_tokens", {} } }), -1 },
        { "absent", jsonObject(), -1 },
        { "usage is an array", jsonArray ({ jsonObject ({ { "total_tokens", 77 } }) }), -1 },
        { "past the 32-bit range", jsonObject ({ { "total_tokens", (juce::int64) 3000000000LL } }), -1 },
        { "huge double", jsonObject ({ { "total_tokens", 1.0e300 } }), -1 },
        { "string", jsonObject ({ { "total_tokens", "77" } }), -1 },
    };

    for (const auto& c : cases)
    {
        // The change captures the case by reference; it runs before the loop moves on, so the
        // reference stays valid.
        const auto result = handle (enveloped (smallText(), [&] (juce::var& e) { member (e, "usage") = c.usage; }));
        ASSERT_TRUE (result.ok) << c.name;
        EXPECT_EQ (result.candidates.candidates.at (0).generation.totalTokens, c.expected) << c.name;
    }
}

TEST (AnswerStamping, EveryCandidateCarriesItsProvenance)
{
    // The answer carries its own seed (31337) and, on the first candidate, its own request id. The
    // test expects both to lose to the request's seed 8080 and request id.
    auto request = leadRequest();
    auto document = candidatesDocument ({ answerCandidate (melodicNotes (4, 50), { { "requestId", "from-answer" } }),
                                          answerCandidate (melodicNotes (6, 62)) });
    member (document, "seed") = 31337;
    const auto answerText = compactJson (document);

    // A negative elapsed time and a replayed answer, to check how each is stamped.
    const auto result = handle (answerText, request, AiModelTier::Lumo, -20, true);
    ASSERT_TRUE (result.ok) << result.message;
    EXPECT_TRUE (result.message.isEmpty());
    EXPECT_EQ (result.httpStatus, 0);
    EXPECT_EQ (result.rawResponse, answerText);
    ASSERT_EQ (result.candidates.candidates.size(), 2u);

    // Every stamped model field must come from this tier's spec row, whatever the answer claims.
    const auto row = getAiModelTierSpec (AiModelTier::Lumo);
    for (const auto& candidate : result.candidates.candidates)
    {
        const auto& generation = candidate.generation;
        EXPECT_EQ (candidate.seed, 8080);
        EXPECT_EQ (generation.source, "tavo-ai-gateway");
        EXPECT_EQ (generation.modelTier, row.name);
        EXPECT_EQ (generation.gatewayModel, row.model);
        EXPECT_EQ (generation.providerModel, row.label);
        EXPECT_EQ (generation.reasoningEffort, row.reasoningEffort);
        EXPECT_EQ (generation.serviceTier, row.serviceTier);
        // The -20 ms passed in is stamped as 0.
        EXPECT_EQ (generation.elapsedMs, 0);
        EXPECT_TRUE (generation.replayCacheHit);
        EXPECT_EQ (generation.requestId, request.requestId);
        EXPECT_EQ (generation.requestFingerprint, deterministicGenerationFingerprint (request, row.name));
        EXPECT_EQ (generation.resultMidiFingerprint, midiReplayFingerprint (candidate.midi));
        // The fingerprint is the replay fingerprint of the kept clip, expected to be 16 characters
        // long.
        EXPECT_EQ (generation.resultMidiFingerprint.length(), 16);
    }
}

TEST (AnswerStamping, ElapsedTimeAndFreshAnswersAreStampedAsGiven)
{
    const auto result = handle (smallText(), leadRequest(), AiModelTier::Vantor, 4321, false);
    ASSERT_TRUE (result.ok);
    EXPECT_EQ (result.candidates.candidates[0].generation.elapsedMs, 4321);
    EXPECT_FALSE (result.candidates.candidates[0].generation.replayCacheHit);
}

TEST (AnswerRanking, TheMoreMusicalCandidateComesFirst)
{
    // Two notes score less than eight notes that rest, rise and fall.
    juce::Array<juce::var> lively;
    // Eight notes, one per quarter (960 ticks) and 480 long, so they rest between notes. The
    // pitches rise and fall, and velocities alternate 90 and 100.
    const int pitches[] = { 60, 64, 62, 67, 65, 69, 67, 72 };
    for (int i = 0; i < 8; ++i)
        lively.add (answerNote (pitches[i], i * 960, 480, i % 2 == 0 ? 90 : 100));

    const auto answer = compactJson (candidatesDocument ({ answerCandidate (melodicNotes (2), { { "id", "plain" } }),
                                                           answerCandidate (juce::var (lively), { { "id", "lively" } }) }));
    const auto result = handle (answer);
    ASSERT_TRUE (result.ok) << result.message;
    ASSERT_EQ (result.candidates.candidates.size(), 2u);
    // The second answer candidate now ranks first. variantIndex keeps its position in the answer
    // (1), and selectedIndex 0 points at the top-ranked candidate.
    EXPECT_EQ (result.candidates.candidates[0].id, "lively");
    EXPECT_EQ (result.candidates.candidates[0].variantIndex, 1);
    EXPECT_EQ (result.candidates.candidates[1].id, "plain");
    EXPECT_EQ (result.candidates.selectedIndex, 0);
}

// --- Quality failures ------------------------------------------------------------

TEST (AnswerQuality, SegmentsShowCodeIndexAndDetail)
{
    // An index of -1 ties an issue to no candidate, so no "candidate=" part is written. An empty
    // detail is left out as well. Segments are joined with "; ".
    AiCandidateQualityReport report;
    report.issues.push_back ({ 0, "candidate_too_long", "endTick=3841 maxEndTick=3840" });
    report.issues.push_back ({ -1, "no_candidates", {} });
    report.issues.push_back ({ 3, "bass_polyphony", {} });

    EXPECT_EQ (detail::qualityFailureMessage (report),
               qualityPrefix() + "candidate_too_long candidate=0 endTick=3841 maxEndTick=3840; no_candidates; bass_polyphony candidate=3");
}

TEST (AnswerQuality, AFailedCheckListsEveryFindingAndReturnsNoCandidates)
{
    // One bar at 960 per quarter gives maxEndTick 4 × 960 = 3840. Candidate 0 ends at 3000 + 900 =
    // 3900, and candidate 2 at 3840 + 10 = 3850. Candidate 1 ends at 480 + 200 = 680 and is not
    // listed. One failing candidate fails the whole answer, with findings in candidate order.
    auto request = leadRequest();
    request.outputSpec.bars = 1;
    const auto answer = compactJson (candidatesDocument ({ answerCandidate (jsonArray ({ answerNote (60, 3000, 900, 90) })),
                                                           answerCandidate (melodicNotes (3)) ,
                                                           answerCandidate (jsonArray ({ answerNote (62, 3840, 10, 90) })) }));
    const auto result = handle (answer, request);

    EXPECT_FALSE (result.ok);
    EXPECT_EQ (result.message, qualityPrefix() + "candidate_too_long candidate=0 endTick=3900 maxEndTick=3840; "
                                                 "candidate_too_long candidate=2 endTick=3850 maxEndTick=3840");
    EXPECT_TRUE (result.candidates.candidates.empty());
    EXPECT_EQ (result.rawResponse, answer);
}

// --- Limits built from the request -------------------------------------------------

GenerationRequest requestFor (const char* operation, const char* role, const char* instrument = "",
                              const char* sourceRole = "")
{
    // Every request allows the seven pitch classes 0, 2, 4, 5, 7, 9 and 11, so snapping can show
    // up in the options. A source clip is added only when sourceRole is non-empty, since its role
    // is what the option builder reads.
    GenerationRequest request;
    request.operation = operation;
    request.userIntent.role = utf8 (role);
    request.userIntent.instrument = utf8 (instrument);
    request.musicContext.allowedPitchClasses = { 0, 2, 4, 5, 7, 9, 11 };
    // Checks the first character, i.e. whether the C string is empty.
    if (*sourceRole != 0)
    {
        InputClipSummary clip;
        clip.sourceRole = utf8 (sourceRole);
        request.inputClips.push_back (clip);
    }
    return request;
}

// Expected outcome for one request: the note range, whether allowed pitch classes are kept
// (snapping), and the role the options carry.
struct RepairCase
{
    const char* name;
    GenerationRequest request;
    int lowest, highest;
    bool snapping;
    const char* role;
};

TEST (AnswerRepairLimits, FollowTheRoleAndTheOperation)
{
    // Bass-like roles, including the Chinese one and "808", narrow the range to 24..59 with
    // snapping. A source clip's role wins over the user's role ("x"). generate_bass forces the
    // role "bass". fit_instrument_range drops snapping and uses the instrument's range (violin
    // 55..103), with the operation matched after trimming and ignoring case. The note-for-note
    // reworks keep 0..127 unsnapped even for a bass; vary is not one of them.
    const RepairCase cases[] = {
        { "from scratch", requestFor ("generate_from_scratch", "lead", "piano"), 0, 127, true, "lead" },
        { "bass role", requestFor ("generate_from_scratch", "Sub Bass"), 24, 59, true, "Sub Bass" },
        { "chinese bass role", requestFor ("generate_from_scratch", "低音线"), 24, 59, true, "低音线" },
        { "808 role", requestFor ("vary", "x", "", "808 line"), 24, 59, true, "808 line" },
        { "generate bass", requestFor ("generate_bass", "lead", "", "melody"), 24, 59, true, "bass" },
        { "fit range with a bass role", requestFor ("fit_instrument_range", "x", "violin", "sub bass"), 24, 59, false, "sub bass" },
        { "fit range", requestFor (" FIT_INSTRUMENT_RANGE ", "lead", "violin", "melody"), 55, 103, false, "melody" },
        { "fit range without a known instrument", requestFor ("fit_instrument_range", "lead"), 0, 127, false, "lead" },
        // Reworking a source note for note keeps its pitches whatever the role.
        { "humanize a bass", requestFor ("humanize_velocity", "x", "", "bass"), 0, 127, false, "bass" },
        { "tighten a bass", requestFor ("tighten_groove", "x", "", "bass"), 0, 127, false, "bass" },
        { "clean a bass", requestFor ("clean_overlaps", "x", "", "bass"), 0, 127, false, "bass" },
        { "expression on a bass", requestFor ("add_cc_expression", "x", "", "bass"), 0, 127, false, "bass" },
        { "thin a bass", requestFor ("reduce_density", "x", "", "bass"), 0, 127, false, "bass" },
        { "vary a bass", requestFor ("vary", "x", "", "bass"), 24, 59, true, "bass" },
    };

    for (const auto& c : cases)
    {
        const auto options = detail::repairOptionsForRequest (c.request);
        EXPECT_EQ (options.lowestNote, c.lowest) << c.name;
        EXPECT_EQ (options.highestNote, c.highest) << c.name;
        EXPECT_EQ (options.allowedPitchClasses.empty(), ! c.snapping) << c.name;
        EXPECT_EQ (options.role, utf8 (c.role)) << c.name;
        // These velocity and note-length limits are the same for every case.
        EXPECT_EQ (options.minVelocity, 1);
        EXPECT_EQ (options.maxVelocity, 127);
        EXPECT_EQ (options.minNoteLengthTicks, 1);
    }
}

TEST (AnswerQualityOptions, ComeFromTheRequestAndItsFirstSourceClip)
{
    // Zero bars, zero loop bars and a zero numerator are expected to become 1 bar of 1/8, with the
    // denominator kept. The target role comes from the first source clip and the fallback role
    // from the instrument. The bass role also sets the 24..59 note range, while
    // fit_instrument_range drops the pitch classes.
    auto request = requestFor ("fit_instrument_range", "lead", "violin", "Sub Bass");
    request.outputSpec.bars = 0;
    request.hostContext.loopBars = 0;
    request.hostContext.timeSigNumerator = 0;
    request.hostContext.timeSigDenominator = 8;
    auto& source = request.inputClips[0];
    source.noteSketch = { { 40, 0, 480, 90, 2 } };
    source.noteCount = 70;
    source.controllerEvents = 5;
    source.articulationEvents = 2;
    source.noteSketchTruncated = true;
    // A second, empty clip is added to show that only the first source clip feeds these options.
    request.inputClips.push_back ({});

    const auto options = detail::qualityOptionsForRequest (request);
    EXPECT_EQ (options.bars, 1);
    EXPECT_EQ (options.timeSigNumerator, 1);
    EXPECT_EQ (options.timeSigDenominator, 8);
    EXPECT_EQ (options.ticksPerQuarter, 960);
    EXPECT_EQ (options.targetRole, "Sub Bass");
    EXPECT_EQ (options.fallbackRole, "violin");
    EXPECT_EQ (options.operation, "fit_instrument_range");
    EXPECT_EQ (options.lowNote, 24);
    EXPECT_EQ (options.highNote, 59);
    EXPECT_TRUE (options.allowedPitchClasses.empty());
    ASSERT_EQ (options.sourceNotes.size(), 1u);
    EXPECT_EQ (options.sourceNotes[0].pitch, 40);
    EXPECT_EQ (options.sourceNoteCount, 70);
    EXPECT_EQ (options.sourceControllerEventCount, 5);
    EXPECT_EQ (options.sourceArticulationEventCount, 2);
    EXPECT_TRUE (options.sourceSketchTruncated);

    request.outputSpec.bars = 0;
    request.hostContext.loopBars = 6;
    // With no output bars, the host loop length (6) is used before the fallback of 1.
    EXPECT_EQ (detail::qualityOptionsForRequest (request).bars, 6);
    request.inputClips.clear();
    // Without source clips, the source notes are empty and the source count is 0.
    EXPECT_TRUE (detail::qualityOptionsForRequest (request).sourceNotes.empty());
    EXPECT_EQ (detail::qualityOptionsForRequest (request).sourceNoteCount, 0);
}

// A bass source with a note above the bass range, humanized: the answer keeps
// every pitch and changes one velocity, and must pass the source contract.
TEST (AnswerRepairLimits, AHumanizedBassKeepsSourcePitchesOutsideTheBassRange)
{
    // The humanize operation keeps the full 0..127 range, so the source's pitch 62, above the bass
    // limit of 59, must survive. The answer keeps all three pitches and changes the first and
    // third velocities (70 and 110). maxNote 62 shows the high note was neither moved nor dropped.
    auto request = requestFor ("humanize_velocity", "", "", "bass");
    request.outputSpec.bars = 1;
    auto& source = request.inputClips[0];
    source.noteSketch = { { 40, 0, 480, 90, 1 }, { 45, 960, 480, 90, 1 }, { 62, 1920, 480, 90, 1 } };
    source.noteCount = 3;

    const auto answer = compactJson (candidatesDocument ({ answerCandidate (jsonArray ({
        answerNote (40, 0, 480, 70), answerNote (45, 960, 480, 90), answerNote (62, 1920, 480, 110) })) }));
    const auto result = handle (answer, request);

    ASSERT_TRUE (result.ok) << result.message;
    EXPECT_EQ (analyzeMidiClip (result.candidates.candidates[0].midi).maxNote, 62);
}

// Texts that once crashed the host (JUCE's parser recursing past a 512 KiB
// stack) or wrapped an integer, as a whole answer and as the model's output
// inside a chat envelope: each is refused with the usual message.
TEST (AnswerHandlingHostileJson, IsRefusedOnAWorkerSizedStack)
{
    // Eight bars are enough for the valid fixtures, so only the hostile text decides each result.
    const auto request = leadRequest (8);

    for (const auto& [name, bytes] : hostileJsonTexts())
    {
        const auto text = receivedText (bytes);

        // Each hostile text is tried both as the whole answer and as the model's output inside a
        // chat envelope.
        for (const auto& answer : { text, compactJson (chatEnvelope (text)) })
        {
            AiGatewayGenerateResult result;
            // The call runs on a thread with a small stack, so parsing that recursed once per
            // nesting level would overflow there. The test expects every text to be refused with
            // the usual no-candidates message instead.
            runOnSmallStack ([&] { result = resultFromSuccessfulGatewayResponse (answer, AiModelTier::Lumo, request, 1, false); });

            EXPECT_FALSE (result.ok) << name;
            EXPECT_EQ (result.message, utf8 ("Tavo AI Gateway 没有返回可用的 MIDI 候选")) << name;
            EXPECT_EQ (result.rawResponse, answer) << name;
        }
    }
}

TEST (AnswerHandlingCancel, ASetFlagStopsTheCallWithTheCancelledMessage)
{
    const auto request = leadRequest (8);
    const auto answer = compactJson (chatEnvelope (compactJson (smallDocument())));
    // A baseline with no flag must succeed, so the failure below comes from the flag alone.
    ASSERT_TRUE (resultFromSuccessfulGatewayResponse (answer, AiModelTier::Lumo, request, 1, false).ok);

    // A flag already set turns the call into a cancellation. It returns the cancelled message and
    // no candidates, and keeps the raw answer.
    const auto cancelled = resultFromSuccessfulGatewayResponse (answer, AiModelTier::Lumo, request, 1, false,
                                                                std::make_shared<std::atomic<bool>> (true));
    EXPECT_FALSE (cancelled.ok);
    EXPECT_EQ (cancelled.message, utf8 ("Tavo AI 生成已取消"));
    EXPECT_EQ (cancelled.message, generationCancelledMessage());
    EXPECT_EQ (cancelled.rawResponse, answer);
    EXPECT_TRUE (cancelled.candidates.candidates.empty());

    // A flag that is present but clear is expected to behave like no flag at all.
    EXPECT_TRUE (resultFromSuccessfulGatewayResponse (answer, AiModelTier::Lumo, request, 1, false,
                                                      std::make_shared<std::atomic<bool>> (false)).ok);
}

// The reader looks at the flag before every candidate: once it is set, the
// candidates still to come are not read.
TEST (AnswerHandlingCancel, TheReaderStopsBeforeTheNextCandidate)
{
    // The flag is set before the call. Since the reader checks it before every candidate, even the
    // first candidate is not read.
    std::atomic<bool> flag { true };
    const auto document = candidatesDocument ({ answerCandidate (melodicNotes (16)), answerCandidate (melodicNotes (16)) });
    const auto options = detail::repairOptionsForRequest (leadRequest (8));

    // nullptr means no cancel flag, so both candidates are read.
    EXPECT_TRUE (detail::candidateSetFromParsedAiObject (document, options, nullptr).has_value());
    EXPECT_FALSE (detail::candidateSetFromParsedAiObject (document, options, &flag).has_value());
}
} // namespace
} // namespace tavo::melody
