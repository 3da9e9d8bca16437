/*
 * Compares three things for each shared fixture with the checked-in golden JSON: the request text
 * form, the derived seed and the per-tier fingerprints. It also checks that the generating script
 * still prints that file exactly. A value-parameterized suite pairs each fixture name in the
 * golden file with the builder that makes the same request. The FNV-1a vectors of both lanes come
 * from the same file.
 */
#include "melody/common/Fnv1a.h"
#include "melody/common/JsonInputGuard.h"
#include "melody/request/RequestIdentity.h"

#include "RequestFixtures.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

// Text forms, seeds and fingerprints checked against golden/request_golden.json,
// printed by golden/make_request_golden.py (an independent implementation).
namespace tavo::melody
{
namespace
{
juce::var loadGolden()
{
    const auto text = test::testSourceFile ("request/golden/request_golden.json").loadFileAsString();
    return parseGuardedJson (text);
}

// Scans the fixtures array for a matching name. A missing or misnamed fixture gives a void var,
// which the tests catch with isObject.
juce::var goldenFixture (const juce::String& name)
{
    const auto golden = loadGolden();
    if (auto* fixtures = golden["fixtures"].getArray())
        for (const auto& fixture : *fixtures)
            if (fixture["name"].toString() == name)
                return fixture;
    return {};
}

using Builder = std::function<GenerationRequest()>;

class RequestGolden : public ::testing::TestWithParam<std::pair<const char*, Builder>>
{
protected:
    juce::var golden() const { return goldenFixture (GetParam().first); }
    // Calls the builder each time, so every test works on a freshly built request.
    GenerationRequest request() const { return GetParam().second(); }
};
} // namespace

TEST_P (RequestGolden, TextFormIsByteExact)
{
    const auto expected = golden();
    ASSERT_TRUE (expected.isObject()) << "fixture missing from the golden file";

    // Compares encoded bytes rather than juce::String values, so the check is byte exact; the byte
    // count is checked separately against textBytes.
    const auto text = toUtf8Bytes (toJsonTextForm (request()));
    EXPECT_EQ (text, toUtf8Bytes (expected["text"].toString()));
    EXPECT_EQ ((int) text.size(), (int) expected["textBytes"]);
}

TEST_P (RequestGolden, SeedAndFingerprintsMatch)
{
    const auto expected = golden();
    ASSERT_TRUE (expected.isObject());

    const auto req = request();
    // The seed is compared as an int, so the golden value must fit in 32 bits.
    EXPECT_EQ (deterministicGenerationSeed (req), (int) expected["seed"]);
    for (const auto* tier : { "Lumo", "Vantor" })
    {
        SCOPED_TRACE (tier);
        EXPECT_EQ (deterministicGenerationFingerprint (req, tier), expected["fingerprints"][tier].toString());
    }
}

INSTANTIATE_TEST_SUITE_P (Fixtures, RequestGolden,
                          ::testing::Values (std::pair<const char*, Builder> { "default", test::defaultGoldenRequest },
                                             std::pair<const char*, Builder> { "rich", test::richGoldenRequest },
                                             std::pair<const char*, Builder> { "lockedSeed", test::lockedSeedGoldenRequest }),
                          [] (const auto& paramInfo) { return std::string (paramInfo.param.first); });

TEST (RequestGoldenScript, CheckedInOutputIsWhatTheScriptPrints)
{
    bool ok = false;
    // Runs the script with no arguments; ok reports whether it ran. Its output must equal the
    // checked-in file byte for byte.
    const auto printed = test::runSystemPython ("request/golden/make_request_golden.py", {}, ok);
    ASSERT_TRUE (ok);
    EXPECT_EQ (printed, test::testSourceFile ("request/golden/request_golden.json").loadFileAsString());
}

TEST (RequestFnv1a, TestVectorsOfBothLanes)
{
    const auto vectors = loadGolden()["fnv1a"];
    ASSERT_TRUE (vectors.isObject());

    EXPECT_EQ (toHex16 (fnv1a64 ("abc")), vectors["abcLaneA"].toString().toStdString());
    EXPECT_EQ (toHex16 (fnv1a64 ("abc", fingerprintSecondLaneBasis)), vectors["abcLaneB"].toString().toStdString());
    // The low 31 bits of lane A as an int, compared with the golden abcLow31 value.
    EXPECT_EQ ((int) (fnv1a64 ("abc") & 0x7fffffff), (int) vectors["abcLow31"]);
    EXPECT_EQ (toHex16 (fnv1a64 ("")), vectors["emptyLaneA"].toString().toStdString());
    EXPECT_EQ (toHex16 (fnv1a64 ("", fingerprintSecondLaneBasis)), vectors["emptyLaneB"].toString().toStdString());
    // Pins lane A of abc to a literal, so a regenerated golden file cannot hide a change in the
    // hash itself.
    EXPECT_EQ (toHex16 (fnv1a64 ("abc")), "e71fa2190541574b");
}
} // namespace tavo::melody
