/*
 * Tests for reading, judging and writing the account session record. parseTavoAccountSessionJson
 * turns text into a TavoAccountSession, isUsableForGateway judges one against a current time in
 * milliseconds, and storedTavoAccountSessionJson writes one back as text that is compared byte for
 * byte with golden text and then parsed again. fullSession gives a record with every field set to
 * an awkward value, and expectDefaultRecord holds the checks for a parse that failed. Because
 * verified is never read from text, a parsed session only becomes usable once the caller sets it.
 */
#include "AccountTestSupport.h"

#include "melody/account/AccountSession.h"
#include "melody/common/Utf8.h"

#include <gtest/gtest.h>

#include <limits>

namespace tavo::melody
{
namespace
{
// The fields a failed parse must leave unset: valid stays false, so callers can tell "no object"
// apart from "empty object".
void expectDefaultRecord (const TavoAccountSession& session)
{
    EXPECT_FALSE (session.valid);
    EXPECT_FALSE (session.activated);
    EXPECT_TRUE (session.token.isEmpty());
    EXPECT_TRUE (session.refreshToken.isEmpty());
    EXPECT_TRUE (session.deviceCode.isEmpty());
    EXPECT_EQ (session.tokenExpiresAt, 0);
    EXPECT_FALSE (session.quotaAvailable);
    EXPECT_TRUE (session.source.isEmpty());
    EXPECT_FALSE (session.verified);
}

// The session that golden/make_account_golden.py calls FULL_SESSION.
TavoAccountSession fullSession()
{
    TavoAccountSession session;
    session.valid = true;
    session.activated = true;
    // Quote, backslash and tab force escaping, the non-ASCII refresh token and email test UTF-8,
    // the expiry needs more than 32 bits, and the quota holds a negative count and the int32
    // maximum.
    session.token = "tok \"quoted\" \\ back\tslash";
    session.refreshToken = utf8 ("refresh-é");
    session.refreshOperationId = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
    session.deviceCode = "AB12-CD34";
    session.email = utf8 ("用户@example.com");
    session.aiTier = "lumo";
    session.tokenExpiresAt = 1893456000123;
    session.source = ownAccountSessionSource;
    session.quotaAvailable = true;
    session.quotaRemaining = -3;
    session.quotaTotal = 2147483647;
    session.verified = true;
    return session;
}

TEST (AccountSessionParse, TextThatIsNotAnObjectGivesTheDefaultRecord)
{
    // Blank text, JSON null, arrays (even one holding an object), bare scalars, truncated objects
    // and non-JSON must each fail the same way.
    for (const auto* text : { "", "   ", "null", "[]", "[{\"token\":\"t\"}]", "42", "\"token\"", "true", "{\"token\":", "not json" })
    {
        SCOPED_TRACE (text);
        expectDefaultRecord (parseTavoAccountSessionJson (text));
    }
}

// Any object, even an empty one, is valid, and a missing source falls back to the sibling source.
TEST (AccountSessionParse, EmptyObjectIsValidWithTheSiblingSource)
{
    const auto session = parseTavoAccountSessionJson ("{}");

    EXPECT_TRUE (session.valid);
    EXPECT_FALSE (session.activated);
    EXPECT_TRUE (session.token.isEmpty());
    EXPECT_TRUE (session.email.isEmpty());
    EXPECT_EQ (session.tokenExpiresAt, 0);
    EXPECT_FALSE (session.quotaAvailable);
    EXPECT_EQ (session.quotaRemaining, 0);
    EXPECT_EQ (session.source, siblingAccountSessionSource);
    EXPECT_FALSE (session.verified);
}

TEST (AccountSessionParse, StringsAreTrimmedAndTakeTheTextOfScalars)
{
    // Strings are trimmed, a number such as 12345 is read as its text, and the "valid" and
    // "verified" keys in the text are ignored, as are unknown keys such as "extra".
    const auto session = parseTavoAccountSessionJson (utf8 (R"({"activated": true, "token": "  abc\t\n",
        "refreshToken": 12345, "refreshOperationId": " id ", "deviceCode": " AB12 ", "aiTier": " lumo ",
        "email": " 用户@example.com ", "source": " tavo-melody-account ", "verified": true, "valid": false,
        "extra": {"ignored": 1}})"));

    EXPECT_TRUE (session.valid);
    EXPECT_TRUE (session.activated);
    EXPECT_EQ (session.token, "abc");
    EXPECT_EQ (session.refreshToken, "12345");
    EXPECT_EQ (session.refreshOperationId, "id");
    EXPECT_EQ (session.deviceCode, "AB12");
    EXPECT_EQ (session.aiTier, "lumo");
    EXPECT_EQ (session.email, utf8 ("用户@example.com"));
    EXPECT_EQ (session.source, ownAccountSessionSource);
    EXPECT_FALSE (session.verified) << "never read from text";
}

TEST (AccountSessionParse, ContainersGiveNoTextInsteadOfTheirJuceDescription)
{
    // An object or array in a string field gives empty text, and an empty source then falls back
    // to the sibling source.
    const auto session = parseTavoAccountSessionJson (R"({"token": {"a": 1}, "email": [1, 2], "source": {}})");

    EXPECT_TRUE (session.token.isEmpty());
    EXPECT_TRUE (session.email.isEmpty());
    EXPECT_EQ (session.source, siblingAccountSessionSource);
}

struct NumberCase
{
    const char* json;
    std::int64_t expiresAt;
};

TEST (AccountSessionParse, ExpiryCountsOnlyAsANumberWithoutItsFraction)
{
    // A quoted number gives 0, a fraction is cut off (…000.9 becomes …000), and 1e300 clamps to
    // the int64 maximum while -1e300 clamps to minus that maximum, not to the int64 minimum.
    const NumberCase cases[] = {
        { R"("1893456000000")", 0 },
        { "1893456000000.9", 1893456000000 },
        { "1893456000000", 1893456000000 },
        { "-5", -5 },
        { "true", 0 },
        { "null", 0 },
        { "{}", 0 },
        { "1e300", std::numeric_limits<std::int64_t>::max() },
        { "-1e300", -std::numeric_limits<std::int64_t>::max() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        const auto session = parseTavoAccountSessionJson (juce::String ("{\"tokenExpiresAt\": ") + c.json + "}");
        EXPECT_EQ (session.tokenExpiresAt, c.expiresAt);
    }
}

struct QuotaCase
{
    const char* quota;
    bool available;
    std::int32_t remaining;
    std::int32_t total;
};

TEST (AccountSessionParse, QuotaIsReadOnlyFromAnObject)
{
    // Quota fields are only read from an object. Inside it, 1 counts as available, 7.9 becomes 7,
    // the string "20" gives 0, and ±1e12 clamps to the int32 maximum and minimum.
    const QuotaCase cases[] = {
        { "5", false, 0, 0 },
        { R"("available")", false, 0, 0 },
        { R"([true, 5, 20])", false, 0, 0 },
        { R"({"available": true, "remaining": 5, "total": 20})", true, 5, 20 },
        { R"({"available": 1, "remaining": 7.9, "total": "20"})", true, 7, 0 },
        { R"({"remaining": 1e12, "total": -1e12})", false, std::numeric_limits<std::int32_t>::max(),
          std::numeric_limits<std::int32_t>::min() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.quota);
        const auto session = parseTavoAccountSessionJson (juce::String ("{\"quota\": ") + c.quota + "}");
        EXPECT_EQ (session.quotaAvailable, c.available);
        EXPECT_EQ (session.quotaRemaining, c.remaining);
        EXPECT_EQ (session.quotaTotal, c.total);
    }
}

// ---------------------------------------------------------------------------
// Usability

TEST (AccountSessionUsable, NeedsEveryConditionAndAStrictlyFutureExpiry)
{
    // Milliseconds. now + 1 is the earliest expiry that still counts as future.
    constexpr std::int64_t now = 1800000000000;

    auto usable = fullSession();
    usable.tokenExpiresAt = now + 1;
    EXPECT_TRUE (usable.isUsableForGateway (now));

    struct Case
    {
        const char* name;
        void (*change) (TavoAccountSession&);
        bool expected;
    };

    // An expiry equal to now fails, 0 or a negative expiry means there is no expiry and passes,
    // and a token of only whitespace counts as blank.
    const Case cases[] = {
        { "expires now", [] (TavoAccountSession& s) { s.tokenExpiresAt = now; }, false },
        { "expired", [] (TavoAccountSession& s) { s.tokenExpiresAt = now - 1; }, false },
        { "no expiry", [] (TavoAccountSession& s) { s.tokenExpiresAt = 0; }, true },
        { "negative expiry", [] (TavoAccountSession& s) { s.tokenExpiresAt = -1; }, true },
        { "blank token", [] (TavoAccountSession& s) { s.token = " \t "; }, false },
        { "not activated", [] (TavoAccountSession& s) { s.activated = false; }, false },
        { "not valid", [] (TavoAccountSession& s) { s.valid = false; }, false },
        { "not verified", [] (TavoAccountSession& s) { s.verified = false; }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case starts from the usable copy, so only one condition differs from a passing
        // session.
        auto session = usable;
        c.change (session);
        EXPECT_EQ (session.isUsableForGateway (now), c.expected);
    }
}

TEST (AccountSessionUsable, SessionReadFromTextIsNeverUsable)
{
    // Every other condition holds at now 0 (expiry 0 means none), so only the unread verified flag
    // keeps this session unusable.
    const auto session = parseTavoAccountSessionJson (R"({"activated": true, "token": "t", "tokenExpiresAt": 0})");
    EXPECT_FALSE (session.isUsableForGateway (0));

    auto verified = session;
    verified.verified = true;
    EXPECT_TRUE (verified.isUsableForGateway (0));
}

// ---------------------------------------------------------------------------
// Stored form

TEST (AccountSessionStored, OneLineInKeyOrderWithQuotaAlwaysWritten)
{
    // Comparing UTF-8 bytes pins the escaping and the non-ASCII text exactly. A
    // default-constructed session must also match its own golden form.
    EXPECT_EQ (toUtf8Bytes (storedTavoAccountSessionJson (fullSession())), toUtf8Bytes (test::accountGoldenText ("stored-full")));
    EXPECT_EQ (toUtf8Bytes (storedTavoAccountSessionJson ({})), toUtf8Bytes (test::accountGoldenText ("stored-empty")));

    const auto text = storedTavoAccountSessionJson (fullSession());
    // The stored form is a single line, and the valid and verified flags are never written.
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    EXPECT_FALSE (text.contains ("\"verified\""));
    EXPECT_FALSE (text.contains ("\"valid\""));
}

TEST (AccountSessionStored, ReadingTheStoredFormBackRestoresEveryField)
{
    const auto original = fullSession();
    // valid comes back true only because the stored text is an object, and verified comes back
    // false because it is never stored.
    const auto back = parseTavoAccountSessionJson (storedTavoAccountSessionJson (original));

    EXPECT_TRUE (back.valid);
    EXPECT_EQ (back.activated, original.activated);
    EXPECT_EQ (back.token, original.token);
    EXPECT_EQ (back.refreshToken, original.refreshToken);
    EXPECT_EQ (back.refreshOperationId, original.refreshOperationId);
    EXPECT_EQ (back.deviceCode, original.deviceCode);
    EXPECT_EQ (back.aiTier, original.aiTier);
    EXPECT_EQ (back.email, original.email);
    EXPECT_EQ (back.tokenExpiresAt, original.tokenExpiresAt);
    EXPECT_EQ (back.quotaAvailable, original.quotaAvailable);
    EXPECT_EQ (back.quotaRemaining, original.quotaRemaining);
    EXPECT_EQ (back.quotaTotal, original.quotaTotal);
    EXPECT_EQ (back.source, original.source);
    EXPECT_FALSE (back.verified);

    // An empty source is written as empty and read back as the sibling source.
    const auto empty = parseTavoAccountSessionJson (storedTavoAccountSessionJson ({}));
    EXPECT_TRUE (empty.valid);
    EXPECT_EQ (empty.source, siblingAccountSessionSource) << "an empty source comes back as the reader's default";
}

TEST (AccountSessionStored, ControlCharactersAndExtremeNumbersStayReadable)
{
    auto session = fullSession();
    // Control characters 7 and 0x1f must be escaped so that the text still parses. The expiry is
    // the clamped value of -1e300 (minus the int64 maximum), and the quota is the int32 minimum,
    // the lowest values a parse can give.
    session.token = juce::String ("a") + juce::String::charToString (7) + juce::String::charToString (0x1f) + "b";
    session.tokenExpiresAt = parseTavoAccountSessionJson (R"({"tokenExpiresAt": -1e300})").tokenExpiresAt;
    session.quotaRemaining = std::numeric_limits<std::int32_t>::min();

    const auto back = parseTavoAccountSessionJson (storedTavoAccountSessionJson (session));

    ASSERT_TRUE (back.valid);
    EXPECT_EQ (back.token, session.token);
    EXPECT_EQ (back.tokenExpiresAt, session.tokenExpiresAt);
    EXPECT_EQ (back.quotaRemaining, session.quotaRemaining);
}
} // namespace
} // namespace tavo::melody
