/*
 * Checks which request fields take part in the deterministic seed and fingerprint. Two
 * value-parameterized suites apply one Change to a copy of the built rich fixture. Incidental
 * changes must leave both values equal, and meaningful changes must alter both. Direct tests cover
 * the canonical copy that identity is computed from, how the request's own seed enters the
 * fingerprint, and the fingerprint's format.
 */
#include "melody/request/RequestIdentity.h"

#include "RequestFixtures.h"

#include <gtest/gtest.h>

#include <functional>

namespace tavo::melody
{
namespace
{
// A named edit to a request; the name becomes both the test name and PrintTo's output.
struct Change
{
    const char* name;
    std::function<void (GenerationRequest&)> apply;
};

// Lets googletest print a Change by its name instead of dumping its bytes.
void PrintTo (const Change& change, std::ostream* out)
{
    *out << change.name;
}

// The rich fixture with a positive seed, as the request builder leaves it.
GenerationRequest builtRequest()
{
    auto request = test::richGoldenRequest();
    // Zeroing first makes the derived seed come from an unseeded request. The result, at least 1,
    // then becomes the request's seed, as the request builder would set it.
    request.seed = 0;
    request.seed = deterministicGenerationSeed (request);
    return request;
}

class IncidentalChange : public ::testing::TestWithParam<Change> {};
class MeaningfulChange : public ::testing::TestWithParam<Change> {};
} // namespace

TEST_P (IncidentalChange, KeepsSeedAndFingerprint)
{
    const auto base = builtRequest();
    auto changed = base;
    GetParam().apply (changed);

    // Only the Lumo tier is compared here; the tier prefix is covered by
    // FingerprintShapeAndTierPrefix.
    EXPECT_EQ (deterministicGenerationSeed (changed), deterministicGenerationSeed (base));
    EXPECT_EQ (deterministicGenerationFingerprint (changed, "Lumo"), deterministicGenerationFingerprint (base, "Lumo"));
}

// Fields identity ignores: ids, source labels, and a clip's role when a non-blank source role
// takes its place.
INSTANTIATE_TEST_SUITE_P (Fields, IncidentalChange, ::testing::Values (
    Change { "requestId", [] (auto& r) { r.requestId = "tavo-melody-1"; } },
    Change { "projectKeySource", [] (auto& r) { r.hostContext.projectKeySource = "host"; } },
    Change { "musicSource", [] (auto& r) { r.musicContext.source = "selected-candidate"; } },
    Change { "keySource", [] (auto& r) { r.musicContext.keySource = "manual-piano"; } },
    Change { "clipId", [] (auto& r) { r.inputClips[1].id = "cand-99"; } },
    Change { "clipSource", [] (auto& r) { r.inputClips[0].source = "selected-candidate"; } },
    Change { "clipRoleHiddenBySourceRole", [] (auto& r) { r.inputClips[0].role = "melody"; } }),
    [] (const auto& paramInfo) { return std::string (paramInfo.param.name); });

TEST_P (MeaningfulChange, ChangesSeedAndFingerprint)
{
    const auto base = builtRequest();
    auto changed = base;
    GetParam().apply (changed);

    EXPECT_NE (deterministicGenerationSeed (changed), deterministicGenerationSeed (base));
    EXPECT_NE (deterministicGenerationFingerprint (changed, "Lumo"), deterministicGenerationFingerprint (base, "Lumo"));
}

// Spelling, order and untrimmed text all count. "vary" differs from " Vary ", and reordering pitch
// classes or clips changes identity. Trimming " melody " changes the sourceRole field itself, even
// though the derived role stays melody.
INSTANTIATE_TEST_SUITE_P (Fields, MeaningfulChange, ::testing::Values (
    Change { "operationSpelling", [] (auto& r) { r.operation = "vary"; } },
    Change { "prompt", [] (auto& r) { r.userIntent.prompt += "!"; } },
    Change { "bpm", [] (auto& r) { r.hostContext.bpm = 96.25; } },
    Change { "roleOfIntent", [] (auto& r) { r.userIntent.role = "bass"; } },
    Change { "pitchClassOrder", [] (auto& r) { r.musicContext.allowedPitchClasses = { 0, 2, 4, 5, 7, 9, 11 }; } },
    Change { "chordProgression", [] (auto& r) { r.musicContext.chordProgression = "Dm7"; } },
    Change { "untrimmedSourceRole", [] (auto& r) { r.inputClips[0].sourceRole = "melody"; } },
    Change { "clipRoleWithoutSourceRole", [] (auto& r) { r.inputClips[1].role = "pad"; } },
    Change { "clipOrder", [] (auto& r) { std::swap (r.inputClips[0], r.inputClips[1]); } },
    Change { "sketchVelocity", [] (auto& r) { r.inputClips[0].noteSketch[0].velocity = 101; } },
    Change { "contentFingerprint", [] (auto& r) { r.inputClips[0].contentFingerprint = "0123456789abcdee"; } },
    Change { "outputBars", [] (auto& r) { r.outputSpec.bars = 5; } },
    Change { "schemaVersion", [] (auto& r) { r.schemaVersion = 3; } }),
    [] (const auto& paramInfo) { return std::string (paramInfo.param.name); });

TEST (RequestIdentity, CanonicalCopyClearsIncidentalFieldsAndUsesTheSourceRole)
{
    auto request = test::richGoldenRequest();
    // A blank source role must not override role. The added third clip is a copy of the imported
    // one with a padded bass source role.
    request.inputClips[1].sourceRole = "   ";
    request.inputClips.push_back (request.inputClips[0]);
    request.inputClips[2].sourceRole = "\tbass ";

    const auto canonical = canonicalGenerationRequestForIdentity (request);
    EXPECT_TRUE (canonical.requestId.isEmpty());
    EXPECT_TRUE (canonical.hostContext.projectKeySource.isEmpty());
    EXPECT_TRUE (canonical.musicContext.source.isEmpty());
    EXPECT_TRUE (canonical.musicContext.keySource.isEmpty());
    // The seed survives canonicalization; its effect on identity is handled separately, as
    // SeedRulesOfTheFingerprint shows.
    EXPECT_EQ (canonical.seed, request.seed);
    // The canonical copy does not normalize the operation.
    EXPECT_EQ (canonical.operation, " Vary ");

    // Role takes the trimmed source role, while sourceRole itself keeps its padding.
    EXPECT_EQ (canonical.inputClips[0].role, "melody");
    EXPECT_EQ (canonical.inputClips[0].sourceRole, " melody ");
    EXPECT_EQ (canonical.inputClips[1].role, "bass"); // blank source role: unchanged
    EXPECT_EQ (canonical.inputClips[2].role, "bass");
    for (const auto& clip : canonical.inputClips)
    {
        EXPECT_TRUE (clip.id.isEmpty());
        EXPECT_TRUE (clip.source.isEmpty());
    }

    // Canonicalizing is idempotent: a second pass leaves the text form unchanged.
    EXPECT_EQ (toJsonTextForm (canonicalGenerationRequestForIdentity (canonical)), toJsonTextForm (canonical));
}

TEST (RequestIdentity, SeedRulesOfTheFingerprint)
{
    auto unseeded = test::richGoldenRequest();
    unseeded.seed = 0;
    const auto derived = deterministicGenerationSeed (unseeded);
    // A derived seed is positive, which keeps it apart from 0 and from negative values.
    ASSERT_GE (derived, 1);

    auto filledIn = unseeded;
    filledIn.seed = derived;
    auto negative = unseeded;
    negative.seed = -123;
    auto locked = unseeded;
    locked.seed = 77;
    auto otherLocked = unseeded;
    otherLocked.seed = 78;

    // The seed itself never feeds the deterministic seed.
    EXPECT_EQ (deterministicGenerationSeed (locked), derived);
    EXPECT_EQ (deterministicGenerationSeed (negative), derived);

    // Zero, a negative seed and the derived seed all give the same fingerprint, so filling in the
    // derived seed never changes identity. Any other positive seed counts as locked and changes
    // it, and two locked seeds give different fingerprints.
    const auto fingerprint = deterministicGenerationFingerprint (unseeded, "Lumo");
    EXPECT_EQ (deterministicGenerationFingerprint (filledIn, "Lumo"), fingerprint);
    EXPECT_EQ (deterministicGenerationFingerprint (negative, "Lumo"), fingerprint);
    EXPECT_NE (deterministicGenerationFingerprint (locked, "Lumo"), fingerprint);
    EXPECT_NE (deterministicGenerationFingerprint (locked, "Lumo"), deterministicGenerationFingerprint (otherLocked, "Lumo"));
}

TEST (RequestIdentity, FingerprintShapeAndTierPrefix)
{
    const auto request = builtRequest();
    const auto lumo = deterministicGenerationFingerprint (request, "Lumo");
    const auto vantor = deterministicGenerationFingerprint (request, "Vantor");

    // 32 lowercase hex characters. The two tiers differ, and the same request and tier give the
    // same value again.
    EXPECT_EQ (lumo.length(), 32);
    EXPECT_TRUE (lumo.containsOnly ("0123456789abcdef"));
    EXPECT_NE (lumo, vantor);
    EXPECT_EQ (deterministicGenerationFingerprint (request, "Lumo"), lumo);
}
} // namespace tavo::melody
