/*
 * Exercises the on-disk replay cache. The tests cover the environment switches and folder choice,
 * the fingerprint and entry format against golden values, and saving and loading entries with
 * their size and validity limits. They also cover pruning by count and total size, clearing, the
 * refusal of folders and files that are not private to the user, and the per-fingerprint request
 * lock. Most tests use the ReplayCacheFiles fixture, which points the cache at a fresh temporary
 * folder through the folder variable and unsets the disable switch, so the public calls and the
 * detail functions that take a folder work on the same files. Helpers read modes and owners with
 * lstat, so a link is judged by itself and not by its target. Cases that need root to hand a file
 * to another user are skipped without it.
 */
#include "gateway/ReplayCacheGolden.h"
#include "melody/common/Utf8.h"
#include "melody/gateway/ReplayCache.h"
#include "melody/gateway/detail/ReplayCacheDetail.h"
#include "support/GatewayTestServer.h"
#include "support/HostileJson.h"
#include "support/SmallStackThread.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

namespace tavo::melody
{
namespace
{
using namespace std::chrono_literals;
using test::ScopedEnvironmentVariable;
using test::TemporaryFolder;

// A fixed clock in milliseconds, passed to the detail load and save calls so the age checks do not
// depend on the real time.
constexpr std::int64_t now = 1718000000000;
// Equals 30 × 24 × 3600 × 1000 ms. An entry exactly this old still loads; one a millisecond older
// is deleted.
constexpr std::int64_t thirtyDays = 2592000000LL;

juce::String fingerprintNumber (int number)
{
    // Distinct numbers give distinct, repeatable fingerprints, so tests can name entries by number
    // and refer back to them.
    return replayCacheFingerprint ("entry " + juce::String (number));
}

int modeOf (const juce::File& file)
{
    struct stat info {};
    if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return -1;
    // Keeps the permission bits plus setuid, setgid and sticky, so the shared folder's 01777 can
    // be compared. Returns -1 if the path is missing, and a link reports its own mode because
    // lstat does not follow it.
    return static_cast<int> (info.st_mode & 07777);
}

void writeBytes (const juce::File& file, const std::string& bytes)
{
    // Overwrites the file with exactly these bytes, truncating any earlier content, so successive
    // cases can reuse one path.
    std::ofstream (file.getFullPathName().toStdString(), std::ios::binary) << bytes;
}

void makeSparseFile (const juce::File& file, std::int64_t size)
{
    writeBytes (file, {});
    // truncate extends the empty file to the given size without writing data, so tens of MiB count
    // toward the size cap without filling the disk.
    ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), size), 0);
}

std::int64_t millisecondsSince (std::chrono::steady_clock::time_point start)
{
    // Uses steady_clock so the timing checks are unaffected by wall-clock changes.
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start).count();
}

// A cache folder of its own, named through the environment, with the cache
// switched on.
struct ReplayCacheFiles : ::testing::Test
{
    TemporaryFolder temporary;
    juce::File folder = temporary.child ("cache");
    ScopedEnvironmentVariable folderVariable { "TAVO_MELODY_AI_REPLAY_CACHE_DIR", folder.getFullPathName().toStdString() };
    ScopedEnvironmentVariable enabled { "TAVO_MELODY_DISABLE_AI_REPLAY_CACHE", std::nullopt };

    // The same folder marked as the cache's own, for the detail save calls that take a location.
    detail::ReplayCacheLocation location() const { return { folder, true }; }
};

// ---------------------------------------------------------------------------
// Switches, names and location

TEST (ReplayCacheSettings, DisableSwitchTakesOnlyTheTrueWords)
{
    // Only on, 1, true and yes count, after trimming and in any letter case. Unset, empty, 0, off
    // and any other word leave the cache on.
    const struct
    {
        std::optional<std::string> value;
        bool disabled;
    } cases[] = { { std::nullopt, false }, { " ON ", true }, { "1", true }, { "true", true }, { "Yes", true },
                  { "on", true },          { "0", false },   { "off", false }, { "", false }, { "enabled", false } };

    for (const auto& c : cases)
    {
        const ScopedEnvironmentVariable variable ("TAVO_MELODY_DISABLE_AI_REPLAY_CACHE", c.value);
        EXPECT_EQ (replayCacheDisabledByEnvironment(), c.disabled) << c.value.value_or ("<unset>");
    }
}

TEST (ReplayCacheSettings, FolderComesFromAnAbsoluteEnvironmentPathOrTheHomeFolder)
{
    const juce::File home ("/home/someone");
    // An unset or blank variable means the default folder under the given home, which the cache
    // owns. An absolute path, trimmed, is used as named and is not owned. A relative or tilde path
    // gives an empty File, which means no cache rather than a fallback.
    const struct
    {
        const char* value;
        const char* folder;
        bool own;
    } cases[] = {
        { nullptr, "/home/someone/Library/Caches/Tavo Melody/ai-replay-cache/v2", true },
        { "   ", "/home/someone/Library/Caches/Tavo Melody/ai-replay-cache/v2", true },
        { "/data/replay", "/data/replay", false },
        { "  /data/replay  ", "/data/replay", false },
        { "relative/replay", "", false },
        { "~/replay", "", false },
        // Not well-formed UTF-8: no folder, and not the default one either.
        { "/data/caf\xe9", "", false },
        { "/data/a\xc0\x80xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", "", false },
        { "/data/\xe4\xb8\xad", "/data/\xe4\xb8\xad", false },
    };

    for (const auto& c : cases)
    {
        // Taking the home folder as an argument lets the default path be checked without touching
        // the real HOME.
        const auto location = detail::replayCacheLocationFor (c.value, home);
        EXPECT_EQ (location.folder.getFullPathName(), utf8 (c.folder)) << (c.value ? c.value : "<unset>");
        EXPECT_EQ (location.ownFolder, c.own);
    }
}

TEST (ReplayCacheSettings, OnlyFingerprintNamesAreEntryNames)
{
    // repeatedString is static, so this is four copies of the sixteen hex digits, giving 64
    // lowercase hex characters.
    const auto fingerprint = juce::String ("0123456789abcdef").repeatedString ("0123456789abcdef", 4);
    EXPECT_TRUE (detail::isReplayCacheEntryName (fingerprint + ".json"));
    EXPECT_TRUE (detail::isReplayCacheEntryName (fingerprint + ".json.tmp"));

    // Rejected names: upper case, 63 or 65 hex digits, any other suffix or none, an unrelated
    // name, and a non-hex first character.
    for (const auto& name : { fingerprint.toUpperCase() + ".json", fingerprint.dropLastCharacters (1) + ".json", fingerprint + "0.json",
                              fingerprint + ".json.bak", fingerprint, juce::String ("notes.json"), "x" + fingerprint.substring (1) + ".json" })
        EXPECT_FALSE (detail::isReplayCacheEntryName (name)) << name;
}

TEST (ReplayCacheSettings, FingerprintIsTheSha256OfTheIdentity)
{
    // Digests of an empty identity, an ASCII one with newlines and a non-ASCII one, compared with
    // the values in the golden file.
    EXPECT_EQ (replayCacheFingerprint (""), test::replayGolden ("fingerprint.empty"));
    EXPECT_EQ (replayCacheFingerprint ("http://127.0.0.1:8080/v1/chat/completions\ncredential=abc\n{\"model\":\"gpt\"}"),
               test::replayGolden ("fingerprint.ascii"));
    EXPECT_EQ (replayCacheFingerprint (juce::String::fromUTF8 ("\xe6\x98\x8e\xe4\xba\xae\xe7\x9a\x84\xe6\x97\x8b\xe5\xbe\x8b \"hook\"\n\xe6\xb8\xa9\xe6\x9a\x96")),
               test::replayGolden ("fingerprint.chinese"));
}

TEST (ReplayCacheSettings, EntryFileIsIndentedJsonWithCrLf)
{
    const auto response = juce::String::fromUTF8 ("{\"choices\":[]}\r\n\xe4\xbd\xa0\xe5\xa5\xbd\t\x01 \xf0\x9f\x8e\xb5 \\ / \x7f");
    // The response mixes CRLF, non-ASCII text, a tab, a control byte, a four-byte UTF-8 sequence,
    // a backslash, a slash and DEL. The golden hex therefore pins every escaping and indentation
    // choice of the entry text, byte for byte.
    const auto bytes = detail::replayCacheEntryText (juce::String ("0123456789abcdef").repeatedString ("0123456789abcdef", 4),
                                                     response, 1718000000123);

    EXPECT_EQ (juce::String::toHexString (bytes.data(), (int) bytes.size(), 0), test::replayGolden ("entry"));
}

TEST (ReplayCacheSettings, LegacyFolderGoesWithoutFollowingLinks)
{
    const TemporaryFolder temporary;
    const auto outside = temporary.child ("outside");
    ASSERT_TRUE (outside.getChildFile ("keep.txt").create());
    const auto legacy = temporary.child ("Tavo Melody/ai-replay-cache");
    ASSERT_TRUE (legacy.getChildFile ("v1/old.json").create());
    // A link inside the legacy folder points at a folder outside it; removal must drop the link,
    // not the target's contents.
    ASSERT_TRUE (outside.createSymbolicLink (legacy.getChildFile ("link"), true));

    detail::removeLegacyReplayCacheFolder (legacy);

    EXPECT_FALSE (legacy.exists());
    EXPECT_TRUE (outside.getChildFile ("keep.txt").existsAsFile());
}

// The default folder is used only here (every other test names a folder
// through the environment), so this is the process's first use of it.
TEST (ReplayCacheSettings, DefaultFolderRemovesTheLegacyFolderOnce)
{
    const TemporaryFolder home;
    const ScopedEnvironmentVariable homeVariable ("HOME", home.path().getFullPathName().toStdString());
    const ScopedEnvironmentVariable unset ("TAVO_MELODY_AI_REPLAY_CACHE_DIR", std::nullopt);
    const auto legacy = home.child ("Library/Application Support/Tavo Melody/ai-replay-cache");
    ASSERT_TRUE (legacy.getChildFile ("old.json").create());

    // The first call resolves the default folder and removes the legacy one as a side effect.
    EXPECT_EQ (replayCacheDirectory(), home.child ("Library/Caches/Tavo Melody/ai-replay-cache/v2"));
    EXPECT_FALSE (legacy.exists());
    EXPECT_EQ (legacyReplayCacheDirectory(), legacy);

    ASSERT_TRUE (legacy.getChildFile ("new.json").create());
    replayCacheDirectory();
    EXPECT_TRUE (legacy.exists()) << "removed once per process only";
}

// ---------------------------------------------------------------------------
// Save and load

TEST_F (ReplayCacheFiles, SavedAnswerComesBackWithOwnerOnlyModes)
{
    const auto fingerprint = fingerprintNumber (1);
    // The answer holds escaped quotes, CRLF, a control byte and a closing script tag, and it must
    // survive the round trip unaltered.
    const auto answer = juce::String::fromUTF8 ("{\"content\":\"\xe6\x98\x8e\xe4\xba\xae \\\"hook\\\"\"}\r\n\x01\xf0\x9f\x8e\xb5</script>");

    saveReplayCacheEntry (fingerprint, answer);

    const auto file = replayCacheFileForFingerprint (fingerprint);
    EXPECT_EQ (file, folder.getChildFile (fingerprint + ".json")) << "straight into the named folder";
    // Modes 0600 on the entry and 0700 on the folder keep other users from reading or writing the
    // cached answers.
    EXPECT_EQ (modeOf (file), 0600);
    EXPECT_EQ (modeOf (folder), 0700);
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "no temporary file left";
    // The CRLF inside the answer is escaped in the JSON, so a raw CRLF in the file can only come
    // from the entry's own line endings.
    EXPECT_TRUE (file.loadFileAsString().contains ("\r\n"));
    EXPECT_EQ (loadReplayCacheEntry (fingerprint), std::optional (answer));

    deleteReplayCacheEntry (fingerprint);
    EXPECT_FALSE (file.exists());
    EXPECT_FALSE (loadReplayCacheEntry (fingerprint).has_value());
}

TEST_F (ReplayCacheFiles, DisabledCacheReadsAndWritesNothing)
{
    const auto fingerprint = fingerprintNumber (2);
    // The entry is saved while the cache is enabled, so the later checks show that the switch
    // hides an existing entry rather than the entry being missing.
    saveReplayCacheEntry (fingerprint, "{}");
    ASSERT_TRUE (loadReplayCacheEntry (fingerprint).has_value());

    const ScopedEnvironmentVariable disabled ("TAVO_MELODY_DISABLE_AI_REPLAY_CACHE", "yes");
    EXPECT_FALSE (loadReplayCacheEntry (fingerprint).has_value());
    deleteReplayCacheEntry (fingerprint);
    saveReplayCacheEntry (fingerprintNumber (3), "{}");

    // With the switch on, delete left the old entry in place and save wrote no new one.
    EXPECT_TRUE (folder.getChildFile (fingerprint + ".json").existsAsFile());
    EXPECT_FALSE (folder.getChildFile (fingerprintNumber (3) + ".json").exists());
}

TEST_F (ReplayCacheFiles, InvalidEntriesAreDeletedUnreadableOnesKept)
{
    const auto fingerprint = fingerprintNumber (4);
    const auto file = folder.getChildFile (fingerprint + ".json");
    // Builds raw entry text so each field can be set to any raw JSON value; entry() formats a
    // numeric creation time.
    const auto entryText = [] (const std::string& schema, const std::string& print, const std::string& text, const std::string& created) {
        return "{\"schemaVersion\":" + schema + ",\"fingerprint\":\"" + print + "\",\"responseText\":" + text
               + ",\"createdAtMs\":" + created + "}";
    };
    const auto entry = [&entryText] (const std::string& schema, const std::string& print, const std::string& text, std::int64_t created) {
        return entryText (schema, print, text, std::to_string (created));
    };
    const auto fp = fingerprint.toStdString();
    const auto upper = fingerprint.toUpperCase().toStdString();

    // There are two outcomes. Text that parses as a JSON object but fails a check is deleted: age
    // over 30 days, schema not exactly 2, fingerprint not the exact lowercase name, non-string
    // response, zero time, numbers past integer range, missing keys, or a response over 8 MiB.
    // Text that is not an object, not JSON, or larger than the read limit is left on disk. A
    // future creation time is accepted.
    const struct
    {
        const char* name;
        std::string content;
        bool returned;
        bool kept;
    } cases[] = {
        { "valid", entry ("2", fp, "\"ok\"", now - 1000), true, true },
        { "exactly 30 days", entry ("2", fp, "\"ok\"", now - thirtyDays), true, true },
        { "written in the future", entry ("2", fp, "\"ok\"", now + 60000), true, true },
        { "30 days and 1 ms", entry ("2", fp, "\"ok\"", now - thirtyDays - 1), false, false },
        { "schema 1", entry ("1", fp, "\"ok\"", now), false, false },
        { "fingerprint in upper case", entry ("2", upper, "\"ok\"", now), false, false },
        { "response not a string", entry ("2", fp, "42", now), false, false },
        { "created at 0", entry ("2", fp, "\"ok\"", 0), false, false },
        { "schema 2 plus 2^32", entry ("4294967298", fp, "\"ok\"", now), false, false },
        { "schema far beyond any integer", entry ("1e300", fp, "\"ok\"", now), false, false },
        { "created far beyond any integer", entryText ("2", fp, "\"ok\"", "1e30"), false, false },
        { "no keys", "{}", false, false },
        { "response over 8 MiB", entry ("2", fp, "\"" + std::string (8388609, 'r') + "\"", now), false, false },
        { "array", "[1,2]", false, true },
        { "empty", "", false, true },
        { "not JSON", "{\"schemaVersion\":2,", false, true },
        { "file over the read limit", entry ("2", fp, "\"" + std::string (8454144, 'r') + "\"", now), false, true },
    };

    ASSERT_TRUE (folder.createDirectory());

    for (const auto& c : cases)
    {
        writeBytes (file, c.content);
        const auto loaded = detail::loadReplayCacheEntryIn (folder, fingerprint, now);
        EXPECT_EQ (loaded.has_value(), c.returned) << c.name;
        EXPECT_EQ (file.existsAsFile(), c.kept) << c.name;
        if (c.returned)
        {
            EXPECT_EQ (*loaded, "ok");
        }
    }

    file.deleteFile();
    // An entry path that is a directory fails to load but must not be deleted as a bad entry.
    ASSERT_TRUE (file.createDirectory());
    EXPECT_FALSE (detail::loadReplayCacheEntryIn (folder, fingerprint, now).has_value());
    EXPECT_TRUE (file.isDirectory());
}

// Entry files that once reached JUCE's parser: stack-deep nesting that
// killed the host, and schema versions that wrapped around to 2. None is
// returned (and, as text that is not JSON, none is deleted), on a worker-sized
// stack.
TEST_F (ReplayCacheFiles, HostileEntryFilesAreRefused)
{
    const auto fingerprint = fingerprintNumber (5);
    const auto file = folder.getChildFile (fingerprint + ".json");
    const auto entryWithSchema = [&] (const std::string& schema) {
        return "{\"schemaVersion\":" + schema + ",\"fingerprint\":\"" + fingerprint.toStdString()
               + "\",\"responseText\":\"ok\",\"createdAtMs\":" + std::to_string (now) + "}";
    };

    // Adds three schema spellings to the shared list: an exponent with a long digit run, the digit
    // string from continuationDigitsOfTwoToThe64Plus2, and 2^64 + 2.
    auto cases = test::hostileJsonTexts();
    cases.push_back ({ "schema -e and twenty digits", entryWithSchema ("-e12345678901234567890") });
    cases.push_back ({ "schema as continuation digits", entryWithSchema (test::continuationDigitsOfTwoToThe64Plus2()) });
    cases.push_back ({ "schema 2^64 + 2", entryWithSchema ("18446744073709551618") });
    ASSERT_TRUE (folder.createDirectory());
    // A valid entry is loaded first, so each later refusal is down to the planted bytes and not to
    // the folder or fingerprint.
    writeBytes (file, entryWithSchema ("2"));
    ASSERT_TRUE (detail::loadReplayCacheEntryIn (folder, fingerprint, now).has_value());

    for (const auto& [name, bytes] : cases)
    {
        writeBytes (file, bytes);
        std::optional<juce::String> loaded;
        // Loading runs on a small stack, so deep recursion on nested input would crash the test
        // instead of passing on the roomy main-thread stack.
        test::runOnSmallStack ([&] { loaded = detail::loadReplayCacheEntryIn (folder, fingerprint, now); });
        EXPECT_FALSE (loaded.has_value()) << name;
        EXPECT_TRUE (file.existsAsFile()) << name;
    }
}

TEST_F (ReplayCacheFiles, AnswersTheCacheCouldNotReadBackAreNotWritten)
{
    const auto largestAnswer = std::string (8388608, 'a');
    // The limits are counted in UTF-8 bytes. 4194304 two-byte characters make exactly 8 MiB, so
    // one more byte tips the answer over. 1572864 control characters, escaped at six bytes each,
    // make 9 MiB of entry.
    const struct
    {
        const char* name;
        juce::String answer;
        bool written;
    } cases[] = {
        { "exactly 8 MiB", juce::String (largestAnswer), true },
        { "8 MiB and one byte", juce::String (largestAnswer + "a"), false },
        { "8 MiB of text in 2-byte characters, 1 byte over", juce::String::fromUTF8 ("\xc3\xa9").repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 4194304) + "a", false },
        // 1.5 MiB of control characters: each is escaped as 6 bytes, so the
        // entry would exceed what a load accepts.
        { "escapes push the entry over its limit", juce::String::repeatedString ("\x01", 1572864), false },
    };

    for (const auto& c : cases)
    {
        const auto fingerprint = replayCacheFingerprint (c.name);
        // Save returns false and leaves no file when the entry could not be loaded back, and every
        // answer that is written loads back unchanged.
        EXPECT_EQ (detail::saveReplayCacheEntryIn (location(), fingerprint, c.answer, now), c.written) << c.name;
        EXPECT_EQ (folder.getChildFile (fingerprint + ".json").existsAsFile(), c.written) << c.name;
        if (c.written)
        {
            EXPECT_EQ (detail::loadReplayCacheEntryIn (folder, fingerprint, now), std::optional (c.answer)) << c.name;
        }
    }
}

TEST (ReplayCacheFolder, ANamedFolderThatExistsKeepsItsMode)
{
    const TemporaryFolder temporary;
    const auto existing = temporary.child ("existing");
    ASSERT_TRUE (existing.createDirectory());
    ::chmod (existing.getFullPathName().toRawUTF8(), 0755);

    // With ownFolder false, an existing folder keeps its 0755 while a folder the save has to
    // create gets 0700. With ownFolder true, an existing folder is set to 0700.
    EXPECT_TRUE (detail::saveReplayCacheEntryIn ({ existing, false }, fingerprintNumber (1), "{}", now));
    EXPECT_EQ (modeOf (existing), 0755);

    const auto created = temporary.child ("made/by/cache");
    EXPECT_TRUE (detail::saveReplayCacheEntryIn ({ created, false }, fingerprintNumber (1), "{}", now));
    EXPECT_EQ (modeOf (created), 0700);

    const auto own = temporary.child ("own");
    ASSERT_TRUE (own.createDirectory());
    ::chmod (own.getFullPathName().toRawUTF8(), 0755);
    EXPECT_TRUE (detail::saveReplayCacheEntryIn ({ own, true }, fingerprintNumber (1), "{}", now));
    EXPECT_EQ (modeOf (own), 0700);
}

TEST (ReplayCacheFolder, RelativeFolderMeansNoCache)
{
    const ScopedEnvironmentVariable folderVariable ("TAVO_MELODY_AI_REPLAY_CACHE_DIR", "relative/cache");
    const ScopedEnvironmentVariable enabled ("TAVO_MELODY_DISABLE_AI_REPLAY_CACHE", std::nullopt);

    // A relative path gives an empty File, and save and load then do nothing instead of working
    // relative to the current directory.
    EXPECT_EQ (replayCacheDirectory(), juce::File());
    saveReplayCacheEntry (fingerprintNumber (1), "{}");
    EXPECT_FALSE (loadReplayCacheEntry (fingerprintNumber (1)).has_value());
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("relative").exists());
}

TEST_F (ReplayCacheFiles, LeftoverTemporaryFileIsReplaced)
{
    const auto fingerprint = fingerprintNumber (5);
    ASSERT_TRUE (folder.createDirectory());
    // A stale temporary file with the entry's .tmp name must not block or corrupt the next save.
    writeBytes (folder.getChildFile (fingerprint + ".json.tmp"), "half an entry");

    saveReplayCacheEntry (fingerprint, "{\"fresh\":true}");

    EXPECT_EQ (loadReplayCacheEntry (fingerprint), std::optional<juce::String> ("{\"fresh\":true}"));
    EXPECT_FALSE (folder.getChildFile (fingerprint + ".json.tmp").exists());
}

// ---------------------------------------------------------------------------
// Pruning and clearing

TEST_F (ReplayCacheFiles, The129thEntryPushesOutExactlyTheOldest)
{
    // These 128 entries fill the cache up to its count limit without pruning any.
    for (int i = 0; i < 128; ++i)
        ASSERT_TRUE (detail::saveReplayCacheEntryIn (location(), fingerprintNumber (i), "{}", now));

    // Modification times out of name order; entry 37 is the oldest.
    const auto base = juce::Time::getCurrentTime() - juce::RelativeTime::hours (2);
    // 53 and 128 share no factor, so (i × 53) mod 128 hits each of 0 to 127 once. Every entry
    // therefore gets its own time between 1 and 128 s after base, in an order unrelated to the
    // names: entry 1 is at 54 s and entry 2 at 107 s.
    for (int i = 0; i < 128; ++i)
        folder.getChildFile (fingerprintNumber (i) + ".json").setLastModificationTime (base + juce::RelativeTime::seconds ((i * 53) % 128 + 1));
    // Entry 37 would sit at 42 s; moving it to base makes it the single oldest entry.
    folder.getChildFile (fingerprintNumber (37) + ".json").setLastModificationTime (base);

    // Files that are not entries: never counted, never deleted.
    const auto fingerprintLike = fingerprintNumber (500);
    const juce::File foreign[] = { folder.getChildFile ("notes.json"), folder.getChildFile (fingerprintLike.toUpperCase() + ".json"),
                                   folder.getChildFile (fingerprintLike + ".json.tmp"), folder.getChildFile ("readme.txt") };
    for (const auto& file : foreign)
    {
        ASSERT_TRUE (file.create());
        // These files are a day older than any entry, so if they were counted they would be the
        // first to go.
        file.setLastModificationTime (base - juce::RelativeTime::days (1));
    }

    // The 129th save prunes exactly one entry: the oldest by modification time, not the first by
    // name.
    ASSERT_TRUE (detail::saveReplayCacheEntryIn (location(), fingerprintNumber (128), "{}", now));

    EXPECT_FALSE (folder.getChildFile (fingerprintNumber (37) + ".json").exists());
    for (int i = 0; i <= 128; ++i)
    {
        if (i == 37)
            continue;
        EXPECT_TRUE (folder.getChildFile (fingerprintNumber (i) + ".json").existsAsFile()) << i;
    }
    for (const auto& file : foreign)
        EXPECT_TRUE (file.existsAsFile()) << file.getFileName();
}

TEST_F (ReplayCacheFiles, TotalSizeIsKeptWithin64MiB)
{
    ASSERT_TRUE (folder.createDirectory());
    const auto base = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1);

    // Five sparse entries of 15 MiB (75 MiB in all), oldest first.
    for (int i = 0; i < 5; ++i)
    {
        const auto file = folder.getChildFile (fingerprintNumber (i) + ".json");
        makeSparseFile (file, 15 * 1048576);
        file.setLastModificationTime (base + juce::RelativeTime::seconds (i));
    }

    const auto foreign = folder.getChildFile ("huge-foreign.json");
    // 100 MiB is over the cap on its own, so the result only holds if files that are not entries
    // are left out of the total.
    makeSparseFile (foreign, 100 * 1048576);

    ASSERT_TRUE (detail::saveReplayCacheEntryIn (location(), fingerprintNumber (9), "{}", now));

    // 75 MiB plus the new entry: dropping the oldest leaves 60 MiB and a few
    // bytes, which fits.
    EXPECT_FALSE (folder.getChildFile (fingerprintNumber (0) + ".json").exists());
    for (int i = 1; i < 5; ++i)
        EXPECT_TRUE (folder.getChildFile (fingerprintNumber (i) + ".json").exists()) << i;
    EXPECT_TRUE (folder.getChildFile (fingerprintNumber (9) + ".json").exists());
    EXPECT_TRUE (foreign.exists());
}

TEST_F (ReplayCacheFiles, ClearRemovesOnlyEntriesAndAnEmptiedFolder)
{
    saveReplayCacheEntry (fingerprintNumber (1), "{}");
    saveReplayCacheEntry (fingerprintNumber (2), "{}");
    writeBytes (folder.getChildFile (fingerprintNumber (3) + ".json.tmp"), "tmp");
    writeBytes (folder.getChildFile ("mine.txt"), "user file");

    // Clearing removes the two entries and the stray .tmp file but keeps the user's file, and with
    // it the folder.
    EXPECT_TRUE (clearReplayCache());
    EXPECT_TRUE (folder.getChildFile ("mine.txt").existsAsFile());
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

    folder.getChildFile ("mine.txt").deleteFile();
    // With only entries inside, the emptied folder goes as well.
    saveReplayCacheEntry (fingerprintNumber (1), "{}");
    EXPECT_TRUE (clearReplayCache());
    EXPECT_FALSE (folder.exists());
    EXPECT_TRUE (clearReplayCache()) << "nothing there is cleared too";
}

// ---------------------------------------------------------------------------
// Hostile folders and files: a clean skip, never another user's file touched

constexpr uid_t otherUser = 65534;

bool handOver (const juce::File& file)
{
    // lchown changes the file or link itself, never a link's target. It fails without root, and
    // callers treat that as a case to skip.
    return ::lchown (file.getFullPathName().toRawUTF8(), otherUser, otherUser) == 0;
}

uid_t ownerOf (const juce::File& file)
{
    struct stat info {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_uid : (uid_t) -1;
}

std::string validEntry (const juce::String& fingerprint)
{
    // A well-formed entry with a current creation time, so only ownership, mode or location can
    // stop it from loading.
    return detail::replayCacheEntryText (fingerprint, "planted answer", juce::Time::currentTimeMillis());
}

// A shared sticky folder the cache folder's name may be made to point at.
struct HostileCacheFolder : ReplayCacheFiles
{
    juce::File shared = temporary.child ("shared");
    juce::String fingerprint = fingerprintNumber (7);

    void SetUp() override
    {
        ASSERT_TRUE (shared.createDirectory());
        // 01777 makes a sticky folder that anyone can write to, like a shared temporary directory.
        // The planted entry would load if the cache used this folder.
        ASSERT_EQ (::chmod (shared.getFullPathName().toRawUTF8(), 01777), 0);
        writeBytes (shared.getChildFile (fingerprint + ".json"), validEntry (fingerprint));
    }

    // Nothing of the shared folder changed and nothing was read from it.
    void expectSkipped (const char* label)
    {
        // Each public call runs against the linked or foreign folder. Save, load and delete must
        // touch nothing, and the lock must report the cache as unavailable rather than as a lock
        // failure.
        saveReplayCacheEntry (fingerprint, "my answer");
        EXPECT_FALSE (loadReplayCacheEntry (fingerprint).has_value()) << label;
        deleteReplayCacheEntry (fingerprint);

        ScopedReplayRequestLock lock (fingerprint);
        EXPECT_FALSE (lock.acquire (100, nullptr)) << label;
        EXPECT_TRUE (lock.cacheUnavailable()) << label;
        EXPECT_FALSE (lock.lockFailed()) << label;

        // The same mode and a single child show that save wrote nothing, delete removed nothing
        // and no lock file was made there.
        EXPECT_EQ (modeOf (shared), 01777) << label;
        EXPECT_EQ (shared.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << label;
        EXPECT_TRUE (shared.getChildFile (fingerprint + ".json").existsAsFile()) << label;
    }
};

TEST_F (HostileCacheFolder, FolderThatIsALinkTurnsTheCacheOff)
{
    // The named cache folder is created as a link to the shared folder before any cache call.
    ASSERT_EQ (::symlink (shared.getFullPathName().toRawUTF8(), folder.getFullPathName().toRawUTF8()), 0);
    expectSkipped ("named folder is a link");
}

TEST_F (HostileCacheFolder, DefaultFolderThatIsALinkKeepsItsTargetsMode)
{
    const TemporaryFolder home;
    const ScopedEnvironmentVariable homeVariable ("HOME", home.path().getFullPathName().toStdString());
    const ScopedEnvironmentVariable unnamed ("TAVO_MELODY_AI_REPLAY_CACHE_DIR", std::nullopt);
    const auto v2 = home.child ("Library/Caches/Tavo Melody/ai-replay-cache/v2");
    ASSERT_TRUE (v2.getParentDirectory().createDirectory());
    // A link as the default v2 folder is refused as well, while replayCacheDirectory still reports
    // the path itself.
    ASSERT_EQ (::symlink (shared.getFullPathName().toRawUTF8(), v2.getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (replayCacheDirectory(), v2);
    expectSkipped ("default folder is a link");
}

TEST_F (HostileCacheFolder, FolderOfAnotherUserTurnsTheCacheOff)
{
    ASSERT_TRUE (folder.createDirectory());
    // The planted entry is valid, so a load that returned it would show that the foreign folder
    // was read.
    writeBytes (folder.getChildFile (fingerprint + ".json"), validEntry (fingerprint));
    if (! handOver (folder))
        GTEST_SKIP() << "handing a folder to another user needs root";

    saveReplayCacheEntry (fingerprint, "my answer");
    EXPECT_FALSE (loadReplayCacheEntry (fingerprint).has_value());
    ScopedReplayRequestLock lock (fingerprint);
    EXPECT_FALSE (lock.acquire (100, nullptr));
    EXPECT_TRUE (lock.cacheUnavailable());
    // Still only the planted entry: nothing was saved into the foreign folder.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    EXPECT_EQ (ownerOf (folder), otherUser);
}

// Entries in the user's own folder that only someone else could have
// written, or that are not plain files: never replayed, never deleted.
TEST_F (ReplayCacheFiles, EntriesNotPrivateToTheUserAreSkippedAndKept)
{
    const auto elsewhere = temporary.child ("elsewhere.json");
    struct Case
    {
        const char* name;
        // Sets up one kind of entry and reports whether that worked; handing a file over needs
        // root.
        std::function<bool (const juce::File& entry, const juce::String& fingerprint)> plant;
    };
    const Case cases[] {
        { "owned by another user", [] (const juce::File& entry, const juce::String& fp)
          { writeBytes (entry, validEntry (fp)); ::chmod (entry.getFullPathName().toRawUTF8(), 0600); return handOver (entry); } },
        { "writable by the group", [] (const juce::File& entry, const juce::String& fp)
          { writeBytes (entry, validEntry (fp)); return ::chmod (entry.getFullPathName().toRawUTF8(), 0660) == 0; } },
        { "writable by everyone", [] (const juce::File& entry, const juce::String& fp)
          { writeBytes (entry, validEntry (fp)); return ::chmod (entry.getFullPathName().toRawUTF8(), 0606) == 0; } },
        { "a link to a valid entry", [&elsewhere] (const juce::File& entry, const juce::String& fp)
          { writeBytes (elsewhere, validEntry (fp)); ::chmod (elsewhere.getFullPathName().toRawUTF8(), 0600);
            return ::symlink (elsewhere.getFullPathName().toRawUTF8(), entry.getFullPathName().toRawUTF8()) == 0; } },
        { "a FIFO", [] (const juce::File& entry, const juce::String&)
          { return ::mkfifo (entry.getFullPathName().toRawUTF8(), 0600) == 0; } },
    };

    ASSERT_TRUE (folder.createDirectory());
    int number = 100;
    for (const auto& [name, plant] : cases)
    {
        const auto fingerprint = fingerprintNumber (number++);
        const auto entry = folder.getChildFile (fingerprint + ".json");
        // A failed setup is expected only without root, so as root it counts as a test failure.
        if (! plant (entry, fingerprint))
        {
            if (::geteuid() == 0)
                ADD_FAILURE() << name << ": could not be set up";
            continue;
        }

        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE (loadReplayCacheEntry (fingerprint).has_value()) << name;
        EXPECT_LT (millisecondsSince (start), 10000) << name; // opening the FIFO would block for good
        struct stat info {};
        // lstat sees the link and the FIFO themselves, so each one counts as kept without being
        // opened.
        EXPECT_EQ (::lstat (entry.getFullPathName().toRawUTF8(), &info), 0) << name << ": kept";
    }

    // Pruning leaves another user's file, the link and the FIFO alone (the
    // user's own loose files may go).
    detail::pruneReplayCache (folder, 0, 0);
    // Numbers 100, 103 and 104 are the other user's file, the link and the FIFO. Numbers 101 and
    // 102, the user's own loosely permitted files, are not checked.
    for (const int kept : { 100, 103, 104 })
    {
        struct stat info {};
        EXPECT_EQ (::lstat (folder.getChildFile (fingerprintNumber (kept) + ".json").getFullPathName().toRawUTF8(), &info), 0) << kept;
    }
    // The link's target outside the folder survives pruning too.
    EXPECT_TRUE (elsewhere.existsAsFile());
}

// The request lock's file is the user's own: one planted by another user, or
// anything that cannot be opened as a plain file, makes taking the lock fail
// (reported as failure, not as held, and not as "cache off").
TEST_F (ReplayCacheFiles, LockFileThatIsNotTheUsersFailsTheLock)
{
    const auto fingerprint = fingerprintNumber (9);
    // Builds the lock file path by hand inside replayLockFolder, with the fingerprint in the name,
    // so a file can be planted where acquire looks for it.
    const auto lockFile = detail::replayLockFolder (folder).getChildFile ("tavo-melody-ai-replay-" + fingerprint + ".lock");
    ASSERT_TRUE (lockFile.getParentDirectory().createDirectory());
    ::chmod (lockFile.getParentDirectory().getFullPathName().toRawUTF8(), 0700);

    for (const auto* kind : { "another user's file", "a folder" })
    {
        // The folder case runs second and replaces the handed-over file. Without root the first
        // case is skipped, and the folder case still runs.
        if (juce::String (kind) == "a folder")
        {
            lockFile.deleteFile();
            ASSERT_TRUE (lockFile.createDirectory());
        }
        else
        {
            writeBytes (lockFile, "");
            if (! handOver (lockFile))
                continue;
        }

        ScopedReplayRequestLock lock (fingerprint);
        // The outcomes are distinct: lockFailed for an unusable lock file, cacheUnavailable only
        // for an unusable cache folder.
        EXPECT_FALSE (lock.acquire (1000, nullptr)) << kind;
        EXPECT_TRUE (lock.lockFailed()) << kind;
        EXPECT_FALSE (lock.cacheUnavailable()) << kind;
        EXPECT_FALSE (lock.isHeld()) << kind;
    }
}

TEST (ReplayCacheFolder, UnusableHomeUsesThePasswdHomeNeverTheRoot)
{
    const ScopedEnvironmentVariable unnamed ("TAVO_MELODY_AI_REPLAY_CACHE_DIR", std::nullopt);
    // An empty, relative or root HOME must never put the default folder under /Library. The result
    // is either an absolute path or an empty File, which means no cache.
    for (const char* home : { "", "relative", "/" })
    {
        const ScopedEnvironmentVariable homeVariable ("HOME", std::string (home));
        const auto folder = replayCacheDirectory();
        EXPECT_FALSE (folder.getFullPathName().startsWith ("/Library")) << home;
        EXPECT_TRUE (folder == juce::File() || folder.getFullPathName().startsWith ("/")) << home;
    }
}

// ---------------------------------------------------------------------------
// The per-fingerprint lock (its file lives in the cache folder)

using ReplayCacheLock = ReplayCacheFiles;

TEST_F (ReplayCacheLock, CancelledFlagReturnsAtOnceWithoutEntering)
{
    // A fresh UUID in each identity keeps the lock tests from sharing a fingerprint with any other
    // test or run.
    const auto fingerprint = replayCacheFingerprint ("lock cancelled " + juce::Uuid().toString());
    ScopedReplayRequestLock cancelled (fingerprint);

    const auto start = std::chrono::steady_clock::now();
    // replayRequestLockWaitMs is the full wait, so returning within 10 s shows that an already-set
    // flag is checked before waiting.
    EXPECT_FALSE (cancelled.acquire (replayRequestLockWaitMs, std::make_shared<std::atomic<bool>> (true)));
    EXPECT_LT (millisecondsSince (start), 10000);
    EXPECT_FALSE (cancelled.isHeld());

    ScopedReplayRequestLock other (fingerprint);
    // The cancelled call left nothing held, so a second lock on the same fingerprint succeeds at
    // once.
    EXPECT_TRUE (other.acquire (100, nullptr));
}

TEST_F (ReplayCacheLock, SecondHolderInOneProcessWaitsForTheFirst)
{
    const auto fingerprint = replayCacheFingerprint ("lock shared " + juce::Uuid().toString());
    auto first = std::make_unique<ScopedReplayRequestLock> (fingerprint);
    ASSERT_TRUE (first->acquire (1000, nullptr));

    {
        ScopedReplayRequestLock second (fingerprint);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE (second.acquire (250, nullptr));
        // 240 rather than 250 allows for timer granularity while still showing that the call
        // waited out its timeout.
        EXPECT_GE (millisecondsSince (start), 240);
    }

    ScopedReplayRequestLock third (fingerprint);
    std::thread releaser ([&first] {
        std::this_thread::sleep_for (100ms);
        // Destroying the first holder releases the lock.
        first.reset();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE (third.acquire (60000, nullptr));
    EXPECT_LT (millisecondsSince (start), 20000) << "taken when released, not at the end of the wait";
    releaser.join();

    ScopedReplayRequestLock other (replayCacheFingerprint ("another " + juce::Uuid().toString()));
    EXPECT_TRUE (other.acquire (100, nullptr)) << "other fingerprints are independent";
}

TEST_F (ReplayCacheLock, CancelWhileWaitingEndsTheWait)
{
    const auto fingerprint = replayCacheFingerprint ("lock wait " + juce::Uuid().toString());
    ScopedReplayRequestLock first (fingerprint);
    ASSERT_TRUE (first.acquire (1000, nullptr));

    const auto flag = std::make_shared<std::atomic<bool>> (false);
    // The flag is shared with the waiter and set after 80 ms, while the first holder still has the
    // lock.
    std::thread canceller ([flag] {
        std::this_thread::sleep_for (80ms);
        flag->store (true);
    });

    ScopedReplayRequestLock second (fingerprint);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE (second.acquire (replayRequestLockWaitMs, flag));
    EXPECT_LT (millisecondsSince (start), 20000) << "the lock is waited for up to 300 s";
    canceller.join();
}
} // namespace
} // namespace tavo::melody
