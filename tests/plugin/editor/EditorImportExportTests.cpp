// MIDI import and export through the editor: real files no one here wrote
// (Debian's openttd-openmsx) against what python3-mido makes of them, crafted
// refusals, stale and refused imports, and the export memory with the written
// file read back by python3-mido.
#include "EditorAccess.h"

#include "editor/HostDetection.h"
#include "editor/detail/MidiFilePatterns.h"

#include "melody/common/Utf8.h"
#include "melody/midi/DawLibraryLocation.h"
#include "melody/midi/MidiFileIO.h"
#include "melody/telemetry/TelemetryConsent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <thread>

#include <fnmatch.h>

namespace
{
using Access = TavoMelodyAudioProcessorEditorTestAccess;
using tavo::melody::utf8;
using namespace tavo::melody::test;

// The status an import shows while it runs. importThrough waits for it to change.
const juce::String importing = utf8 ("正在导入 MIDI · 后台解析");

// Runs a script under the source tree's tests folder as "/usr/bin/python3 script args..."; the two
// inserts at index 0 put the interpreter before the script. ok is true only if the process
// started, finished within 60 seconds and exited with 0. stdout is returned whatever ok says, or
// empty when the start failed.
juce::String runPython (const juce::String& scriptBelowTests, juce::StringArray arguments, bool& ok)
{
    const auto script = juce::File (TAVO_SOURCE_DIR).getChildFile ("tests").getChildFile (scriptBelowTests);
    arguments.insert (0, script.getFullPathName());
    arguments.insert (0, "/usr/bin/python3");
    juce::ChildProcess child;
    ok = false;
    if (! child.start (arguments, juce::ChildProcess::wantStdOut))
        return {};
    const auto output = child.readAllProcessOutput();
    ok = child.waitForProcessToFinish (60000) && child.getExitCode() == 0;
    return output;
}

juce::File corpusFolder()
{
    return juce::File ("/usr/share/games/openttd/baseset/openmsx");
}

juce::String roleLabel (const juce::String& role)
{
    // Labels the status shows for each role the expectation script reports. Any other role shows
    // as "未确定".
    const std::map<juce::String, const char*> labels {
        { "melody", "旋律" }, { "chords", "和弦" }, { "bass", "贝斯" }, { "drums", "鼓组" }, { "pad", "Pad" },
    };
    const auto found = labels.find (role);
    return utf8 (found != labels.end() ? found->second : "未确定");
}

juce::String scaleText (const juce::String& scale)
{
    // Any scale other than "major" gets the minor label.
    return utf8 (scale == "major" ? "大调" : "小调");
}

// Waits until every task posted to the worker before this call has run.
void waitUntilWorkerReaches (tavo::melody::OwnedAsyncWorker& worker)
{
    // Shared so the marker task can still write it if this function gives up at the deadline.
    // Posting is retried every millisecond while the worker refuses it. One 10-second deadline
    // covers both the post and the run.
    auto reached = std::make_shared<std::atomic<bool>> (false);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (! worker.post ([reached] (std::stop_token) { reached->store (true); }) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    while (! reached->load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    ASSERT_TRUE (reached->load());
}

struct TemporaryFolderForEditor
{
    // The folder is deleted with everything in it when the fixture is destroyed.
    ~TemporaryFolderForEditor() { path.deleteRecursively(); }
    const juce::File path = uniqueTemporaryFolder ("tavo-editor-import");
};

class PlayHead final : public juce::AudioPlayHead
{
public:
    PlayHead (int n, int d) : numerator (n), denominator (d) {}
    // Reports a fixed 120 BPM and the given time signature. hostMetre feeds this to the processor
    // through one block.
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (120.0);
        info.setTimeSignature (TimeSignature { numerator, denominator });
        return info;
    }
    int numerator, denominator;
};

class EditorImportExportTest : public ::testing::Test
{
protected:
    TavoMelodyAudioProcessor processor;
    TemporaryFolderForEditor folder;

    void SetUp() override { ASSERT_TRUE (hasXDisplay()) << "needs an X display (the test command starts Xvfb)"; }

    // Marks onboarding skipped through a session update that keeps the current candidates and
    // revision. It then waits for the first session check, so a later status is not overwritten by
    // it.
    std::unique_ptr<TavoMelodyAudioProcessorEditor> open()
    {
        TavoMelodyUiState state = processor.getUiState();
        state.onboardingSkipped = true;
        processor.setSessionIfRestoreRevisionMatches (state, sessionOf (processor).candidates, sessionOf (processor).revision);
        auto editor = std::make_unique<TavoMelodyAudioProcessorEditor> (processor);
        showInWindow (*editor);
        EXPECT_TRUE (Access::waitForFirstSessionCheck (*editor));
        return editor;
    }

    void hostMetre (int numerator, int denominator)
    {
        // The play head lives on the stack, so it is detached again before the function returns.
        PlayHead head (numerator, denominator);
        processor.setPlayHead (&head);
        juce::AudioBuffer<float> audio (2, 64);
        juce::MidiBuffer midi;
        processor.processBlock (audio, midi);
        processor.setPlayHead (nullptr);
    }

    // Imports through the editor and returns the status once the import has ended.
    static juce::String importThrough (TavoMelodyAudioProcessorEditor& e, const juce::File& file)
    {
        // The editor must show the importing status synchronously, before any background work
        // reports. The wait then allows 20 seconds for the result.
        e.beginImportMidiFile (file);
        EXPECT_EQ (Access::status (e), importing);
        EXPECT_TRUE (pumpMessagesUntil ([&] { return Access::status (e) != importing; }, std::chrono::seconds (20)));
        return Access::status (e);
    }

    juce::File clipFile (const juce::String& name, const std::vector<ClipEvent>& events)
    {
        const auto file = folder.path.getChildFile (name);
        // Written through the project's own clip writer. The file is returned even if writing
        // failed; the EXPECT records the failure.
        const auto bytes = tavo::melody::writeMidiClipData (clipOf (events));
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        return file;
    }
};

TEST_F (EditorImportExportTest, RealFilesGiveTheNotesBarsRoleAndKeyThatMidoPredicts)
{
    const auto files = corpusFolder().findChildFiles (juce::File::findFiles, false, "*.mid");
    ASSERT_GE (files.size(), 30) << "the openttd-openmsx package is not installed (scripts/install-deps.sh installs it)";
    // The two leading arguments go to the script ahead of the file paths.
    juce::StringArray paths { "4", "4" };
    for (const auto& file : files)
        paths.add (file.getFullPathName());
    bool ok = false;
    // One line per file, with eight "|" fields. After field 1 is removed, f[0] is the path, f[1]
    // the note-on count used for the status, f[2] the end tick, f[3] the bars, f[4] the role, and
    // f[5] and f[6] the key and scale ("-" for no key).
    const auto expectations = juce::StringArray::fromLines (runPython ("plugin/editor/golden/import_expectations.py", paths, ok).trim());
    ASSERT_TRUE (ok);
    ASSERT_EQ (expectations.size(), files.size());

    auto editor = open();
    auto& e = *editor;
    int imported = 0, refused = 0, withKey = 0;
    for (const auto& line : expectations)
    {
        auto f = juce::StringArray::fromTokens (line, "|", "");
        ASSERT_EQ (f.size(), 8) << line;
        f.remove (1);
        const juce::File file (f[0]);
        SCOPED_TRACE (file.getFileName().toStdString());
        // The removed field is the count compared with the 4096 limit for refusal.
        const auto noteOnsRead = juce::StringArray::fromTokens (line, "|", "")[1].getIntValue();
        const auto noteOns = f[1].getIntValue();
        const auto endTick = f[2].getIntValue();
        const auto keyBefore = Access::selector (e, "key").getText();
        const auto scaleBefore = Access::selector (e, "scale").getText();
        const auto listBefore = Access::candidates (e).candidates.size();

        const auto status = importThrough (e, file);
        // A refused file leaves the candidate list as it was.
        if (noteOnsRead > 4096)
        {
            EXPECT_EQ (status, utf8 ("MIDI 导入失败：音符数量超过 4096，请先在 DAW 中拆分或精简片段"));
            EXPECT_EQ (Access::candidates (e).candidates.size(), listBefore);
            ++refused;
            continue;
        }
        ++imported;
        // Beats are the end tick divided by 960, rounding down. An end tick of 7680 shows as 8 拍.
        const auto head = utf8 ("已导入 MIDI：") + juce::String (noteOns) + utf8 (" 个音符 · ") + juce::String (endTick / 960) + utf8 (" 拍");
        juce::String tail = utf8 (" · 源素材：") + roleLabel (f[4]);
        if (f[5] != "-")
        {
            tail << utf8 (" · 推断调性：") << f[5] << " " << scaleText (f[6]);
            EXPECT_EQ (Access::selector (e, "key").getText(), f[5]);
            EXPECT_EQ (Access::selector (e, "scale").getText(), scaleText (f[6]));
            ++withKey;
        }
        else
        {
            // Without an inferred key, the key and scale selectors keep what they held.
            EXPECT_EQ (Access::selector (e, "key").getText(), keyBefore);
            EXPECT_EQ (Access::selector (e, "scale").getText(), scaleBefore);
        }
        EXPECT_TRUE (status.startsWith (head)) << status << "\nexpected start: " << head;
        EXPECT_TRUE (status.endsWith (tail)) << status << "\nexpected end: " << tail;
        EXPECT_EQ (Access::selector (e, "bars").getText(), f[3]);
        // Each import replaces the list with its single candidate.
        ASSERT_EQ (Access::candidates (e).candidates.size(), 1u);
        const auto& candidate = Access::candidates (e).candidates[0];
        EXPECT_EQ (candidate.title, file.getFileNameWithoutExtension());
        EXPECT_EQ (candidate.id, "imported-midi-" + file.getFileNameWithoutExtension());
        EXPECT_EQ (candidate.role, "imported-midi");
        EXPECT_EQ (Access::candidates (e).selectedIndex, 0);
        // Every stride-th note of the clip, stride = ceil (note-ons / 2048).
        const auto stride = (noteOns + 2047) / 2048;
        // With 3000 note-ons the stride is 2, giving 1500 preview notes. With 2048 or fewer it is
        // 1, and every note is shown.
        EXPECT_EQ (Access::previewNotes (e).size(), (size_t) ((noteOns + stride - 1) / stride));
    }
    // Lower bounds make sure the corpus exercised imports, refusals and key inference alike.
    EXPECT_GE (imported, 25);
    EXPECT_GE (refused, 1);
    EXPECT_GE (withKey, 20);
}

TEST_F (EditorImportExportTest, CraftedFilesAreRefusedWithTheirStatusAndChangeNothing)
{
    bool ok = false;
    // The script writes the crafted refusal files into the test folder. A controller-only clip and
    // a text file are added beside them.
    runPython ("midi/tools/make_import_refusal_files.py", { folder.path.getFullPathName() }, ok);
    ASSERT_TRUE (ok);
    clipFile ("controllers-only.mid", { { 0, { 0xB0, 1, 64 } }, { 960, { 0xB0, 1, 0 } } });
    folder.path.getChildFile ("notes.txt").replaceWithText ("not a clip");

    auto editor = open();
    auto& e = *editor;
    // A good import first, so every refusal below can be checked against a list that must still
    // hold only "Keep Me".
    ASSERT_TRUE (importThrough (e, clipFile ("Keep Me.mid", { { 0, { 0x90, 60, 100 } }, { 960, { 0x80, 60, 0 } } }))
                     .startsWith (utf8 ("已导入 MIDI：")));
    const auto bars = Access::selector (e, "bars").getText();

    const std::pair<const char*, const char*> cases[] = {
        { "missing.mid", "MIDI 导入失败：文件不存在或无法读取" },
        { "empty.mid", "MIDI 导入失败：文件为空或不是有效 MIDI" },
        { "size-over-8mib.mid", "MIDI 导入失败：文件过大，请导出 8 MB 以内的 MIDI 片段" },
        { "not-midi.mid", "MIDI 导入失败：文件损坏或不是有效 MIDI" },
        { "chunk-longer-than-file.mid", "MIDI 导入失败：文件损坏或不是有效 MIDI" },
        { "division-smpte.mid", "MIDI 导入失败：不支持 SMPTE 时间格式，请从 DAW 导出为 PPQ MIDI" },
        { "division-zero.mid", "MIDI 导入失败：MIDI 时间格式或轨道数量无效" },
        { "tracks-257.mid", "MIDI 导入失败：MIDI 时间格式或轨道数量无效" },
        { "events-20001.mid", "MIDI 导入失败：事件数量过多，请导出精简的 MIDI 片段" },
        { "tick-16385-at-1ppq.mid", "MIDI 导入失败：时间位置超出支持范围，请导出较短的 PPQ MIDI 片段" },
        { "note-ons-4097.mid", "MIDI 导入失败：音符数量超过 4096，请先在 DAW 中拆分或精简片段" },
        { "controllers-only.mid", "MIDI 文件没有可用音符 · 请导入旋律、和弦、贝斯或鼓组" },
    };
    // Each refusal must keep the earlier candidate and the bar count.
    for (const auto& [name, expected] : cases)
    {
        EXPECT_EQ (importThrough (e, folder.path.getChildFile (name)), utf8 (expected)) << name;
        ASSERT_EQ (Access::candidates (e).candidates.size(), 1u) << name;
        EXPECT_EQ (Access::candidates (e).candidates[0].title, "Keep Me") << name;
        EXPECT_EQ (Access::selector (e, "bars").getText(), bars) << name;
    }

    // Not a MIDI name: ignored without a word, by the drop target too.
    const auto before = Access::status (e);
    // A name that is not MIDI is dropped before the importing status is set.
    e.beginImportMidiFile (folder.path.getChildFile ("notes.txt"));
    EXPECT_EQ (Access::status (e), before);
    EXPECT_FALSE (e.isInterestedInFileDrag ({ folder.path.getChildFile ("notes.txt").getFullPathName() }));
    e.filesDropped ({ folder.path.getChildFile ("notes.txt").getFullPathName() }, 0, 0);
    EXPECT_EQ (Access::status (e), before);
}

TEST_F (EditorImportExportTest, BarsFollowTheHostMetreAndShortClipsKeepTheKey)
{
    struct Case
    {
        int numerator, denominator, lastTick;
        const char* bars;
    };
    // The cases match bars = ceil(end tick / bar length) with 960 ticks per quarter note. A 4/4
    // bar is 3840 ticks, so 5760 gives 2 and 3840 gives 1. A 6/8 bar is 2880 ticks, so 5760 gives
    // 2 and 5761 gives 3. In 3/4, 2881 gives 2.
    const Case cases[] = { { 4, 4, 5760, "2" }, { 4, 4, 3840, "1" }, { 6, 8, 5761, "3" }, { 6, 8, 5760, "2" }, { 3, 4, 2881, "2" } };
    for (const auto& c : cases)
    {
        // The metre must reach the processor before the editor is opened for this case.
        hostMetre (c.numerator, c.denominator);
        auto editor = open();
        auto& e = *editor;
        Access::selector (e, "key").setText ("F", juce::dontSendNotification);
        Access::selector (e, "scale").setText (utf8 ("大调"), juce::dontSendNotification);
        // Three notes: too few for a key.
        const auto status = importThrough (e, clipFile ("   .mid", { { 0, { 0x90, 62, 90 } }, { 240, { 0x80, 62, 0 } },
                                                                    { 480, { 0x90, 64, 90 } }, { 720, { 0x80, 64, 0 } },
                                                                    { 960, { 0x90, 66, 90 } }, { c.lastTick, { 0x80, 66, 0 } } }));
        SCOPED_TRACE (juce::String (c.numerator) + "/" + juce::String (c.denominator) + " " + juce::String (c.lastTick));
        EXPECT_EQ (Access::selector (e, "bars").getText(), c.bars);
        EXPECT_EQ (Access::selector (e, "key").getText(), "F");
        EXPECT_EQ (Access::selector (e, "scale").getText(), utf8 ("大调"));
        EXPECT_FALSE (status.contains (utf8 ("推断调性")));
        EXPECT_TRUE (status.endsWith (utf8 (" · 源素材：旋律"))) << status;
        ASSERT_EQ (Access::candidates (e).candidates.size(), 1u);
        EXPECT_EQ (Access::candidates (e).candidates[0].title, "Imported MIDI");
        EXPECT_EQ (Access::candidates (e).candidates[0].id, "imported-midi-Imported MIDI");
    }
}

TEST_F (EditorImportExportTest, AnImportFinishingAfterAHostRestoreIsDropped)
{
    auto editor = open();
    auto& e = *editor;
    const auto saved = savedStateOf (processor);
    const auto file = clipFile ("Late.mid", { { 0, { 0x90, 60, 100 } }, { 960, { 0x80, 60, 0 } } });

    // The gate holds the worker, so the import can finish only after the restore has been applied.
    WorkerGate gate (Access::importWorker (e));
    e.beginImportMidiFile (file);
    restore (processor, saved);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return Access::status (e) == utf8 ("已恢复宿主工程状态"); }));
    gate.release();
    // By now the import has run and posted its result. The pump delivers that result, which must
    // be dropped.
    waitUntilWorkerReaches (Access::importWorker (e));
    pumpPendingMessages();
    EXPECT_EQ (Access::status (e), utf8 ("已恢复宿主工程状态"));
    EXPECT_TRUE (Access::candidates (e).candidates.empty());
    EXPECT_TRUE (sessionOf (processor).candidates.candidates.empty());
}

TEST_F (EditorImportExportTest, AThrowingImportEndsAsAFailedImportAndTheNextOneWorks)
{
    auto editor = open();
    auto& e = *editor;
    const auto file = clipFile ("throws.mid", { { 0, { 0x90, 60, 90 } }, { 480, { 0x80, 60, 0 } } });
    // bad_alloc escapes the reader on the worker. The import must end as a failure and leave the
    // import button enabled.
    Access::setMidiFileReader (e, [] (const juce::File&) -> tavo::melody::MidiFileImportResult { throw std::bad_alloc(); });

    EXPECT_EQ (importThrough (e, file), utf8 ("MIDI 导入失败：导入任务意外中止"));
    EXPECT_TRUE (Access::candidates (e).candidates.empty());
    EXPECT_TRUE (namedButton (e, "ImportMidiButton").isEnabled());

    // nullptr puts back the real reader, so the same file now imports.
    Access::setMidiFileReader (e, nullptr);
    EXPECT_TRUE (importThrough (e, file).startsWith (utf8 ("已导入 MIDI：")));
    EXPECT_EQ (Access::candidates (e).candidates.size(), 1u);
}

TEST (ImportDialogPatterns, OfferMidiFilesInAnyCaseToTheLinuxChooserAndJucesOwn)
{
    juce::StringArray patterns;
    // zenity matches case-sensitively, so the patterns themselves must cover every case mix. The
    // loops below show that both the chooser and JUCE's filter accept mixed-case .mid and .midi
    // names and reject near misses.
    patterns.addTokens (tavo::melody::detail::importMidiFilePatterns, ";,|", "\"");   // as JUCE splits them for zenity
    const juce::WildcardFileFilter jucesOwn (tavo::melody::detail::importMidiFilePatterns, {}, {});
    const auto offeredByTheChooser = [&] (const juce::String& name)
    {
        // zenity matches like fnmatch, case-sensitively and with bracket classes.
        for (const auto& pattern : patterns)
            if (::fnmatch (pattern.toRawUTF8(), name.toRawUTF8(), 0) == 0)
                return true;
        return false;
    };
    for (const auto* name : { "song.mid", "SONG.MID", "Song.Mid", "take.midi", "TAKE.MIDI", "Take.MiDi" })
    {
        SCOPED_TRACE (name);
        EXPECT_TRUE (offeredByTheChooser (name));
        EXPECT_TRUE (jucesOwn.isFileSuitable (juce::File ("/tmp").getChildFile (name)));
    }
    for (const auto* name : { "song.txt", "song.mid.txt", "song.MIDX", "mid" })
    {
        SCOPED_TRACE (name);
        EXPECT_FALSE (offeredByTheChooser (name));
        EXPECT_FALSE (jucesOwn.isFileSuitable (juce::File ("/tmp").getChildFile (name)));
    }
    for (const auto& pattern : patterns)
        EXPECT_FALSE (pattern.containsAnyOf (" \"")) << "one token each on the chooser's command line";
}

TEST_F (EditorImportExportTest, AThirdImportIsRefusedWhileOneRunsAndTheOlderResultGoesStale)
{
    auto editor = open();
    auto& e = *editor;
    const auto first = clipFile ("First.mid", { { 0, { 0x90, 60, 100 } }, { 960, { 0x80, 60, 0 } } });
    const auto second = clipFile ("Second.mid", { { 0, { 0x90, 67, 100 } }, { 1920, { 0x80, 67, 0 } } });
    const auto third = clipFile ("Third.mid", { { 0, { 0x90, 72, 100 } }, { 480, { 0x80, 72, 0 } } });
    // Empty unless the list holds exactly one candidate, so a two-entry list never matches a
    // title.
    const auto titleShown = [&e]
    {
        const auto& list = Access::candidates (e).candidates;
        return list.size() == 1 ? list[0].title : juce::String();
    };

    // An import waits behind a running task; the next one finds the worker's
    // one waiting place taken and is refused without becoming the newest.
    {
        WorkerGate gate (Access::importWorker (e));
        e.beginImportMidiFile (first);
        e.beginImportMidiFile (third);
        EXPECT_EQ (Access::status (e), utf8 ("后台任务繁忙，MIDI 尚未导入"));
    }
    ASSERT_TRUE (pumpMessagesUntil ([&] { return titleShown() == "First"; }));
    EXPECT_TRUE (Access::status (e).startsWith (utf8 ("已导入 MIDI：")));

    // The older import has run and posted its result, but a newer one was
    // accepted before the result reached the message thread: only the newer counts.
    {
        WorkerGate gate (Access::importWorker (e));
        // Third waits behind the gate and takes the one waiting place, so First is refused.
        e.beginImportMidiFile (third);
        e.beginImportMidiFile (first);
        EXPECT_EQ (Access::status (e), utf8 ("后台任务繁忙，MIDI 尚未导入"));
        gate.release();
        waitUntilWorkerReaches (Access::importWorker (e));
        // Third has run and posted its result, but Second is accepted before that result is
        // handled, which makes Third's result stale.
        e.beginImportMidiFile (second);
    }
    ASSERT_TRUE (pumpMessagesUntil ([&] { return Access::status (e) != importing; }));
    EXPECT_EQ (titleShown(), "Second");
    // Second's 1920 ticks are two beats, which fit in one 4/4 bar.
    EXPECT_EQ (Access::selector (e, "bars").getText(), "1");
    // Flushes any late message so a stale result would show here.
    pumpPendingMessages();
    EXPECT_EQ (titleShown(), "Second");
}

TEST_F (EditorImportExportTest, ExportKeepsOneFilePerCandidateAndReportsFailures)
{
    tavo::melody::MidiCandidate a;
    a.id = "night-a";
    a.title = "Night A";
    a.role = "bass";
    a.midi = clipOf ({ { 0, { 0x90, 40, 100 } }, { 480, { 0x80, 40, 0 } }, { 480, { 0x90, 43, 80 } }, { 1440, { 0x80, 43, 0 } } });
    auto b = a;
    // B copies A but has no id and plays on the second channel (0x91/0x81). It is exported as a
    // separate file.
    b.id = "";
    b.title = "Night B";
    b.midi = clipOf ({ { 0, { 0x91, 50, 70 } }, { 960, { 0x81, 50, 0 } } });
    TavoMelodyUiState state;
    state.onboardingSkipped = true;
    processor.setSessionIfRestoreRevisionMatches (state, { { a, b }, 0 }, sessionOf (processor).revision);

    auto editor = std::make_unique<TavoMelodyAudioProcessorEditor> (processor);
    auto& e = *editor;
    showInWindow (e);
    EXPECT_TRUE (Access::waitForFirstSessionCheck (e));
    const auto library = folder.path.getChildFile ("Library/Tavo Records/Tavo Melody");
    auto target = library;
    // Captures target by reference, so later lines can send exports elsewhere without resetting
    // the hook.
    Access::setLibraryHook (e, [&target]
    {
        tavo::melody::DawBrowserLibraryLocation location;
        location.targetDirectory = target;
        return location;
    });
    std::vector<juce::File> revealed;
    // Records revealed files instead of showing them, so the tests can compare paths.
    Access::setRevealHook (e, [&revealed] (const juce::File& f) { revealed.push_back (f); });
    const auto exportNow = [&e]
    {
        // triggerClick goes through the message queue, so the pump is what runs the export before
        // the status is read.
        namedButton (e, "ExportButton").triggerClick();
        pumpPendingMessages();
        return Access::status (e);
    };
    const auto files = [&library] { return library.findChildFiles (juce::File::findFiles, false); };

    // A successful export hides onboarding, marks the first success and clears the skipped flag.
    e.setOnboardingVisible (true);
    EXPECT_EQ (exportNow(), utf8 ("MIDI 文件已准备好 · DAW 库已保存"));
    EXPECT_FALSE (Access::onboardingVisible (e));
    EXPECT_EQ (Access::statusLabel (e).getTooltip(), utf8 ("已保存到 DAW 库中的 Tavo Records / Tavo Melody"));
    ASSERT_EQ (files().size(), 1);
    ASSERT_EQ (revealed.size(), 1u);
    EXPECT_EQ (revealed[0], files()[0]);
    EXPECT_TRUE (processor.getUiState().onboardingFirstSuccessCompleted);
    EXPECT_FALSE (processor.getUiState().onboardingSkipped);

    // Read back by python3-mido: the candidate's notes at 960 ticks per beat.
    bool ok = false;
    const auto json = juce::JSON::parse (runPython ("midi/tools/read_midi_with_mido.py", { revealed[0].getFullPathName() }, ok));
    ASSERT_TRUE (ok);
    EXPECT_EQ ((int) json["ticksPerBeat"], 960);
    juce::StringArray notes;
    for (const auto& event : *json["events"].getArray())
        if (event[2].toString().startsWith ("note_"))
            notes.add (juce::String ((int) event[1]) + " " + event[2].toString() + " " + juce::String ((int) event[4]));
    EXPECT_EQ (notes.joinIntoString (","), "0 note_on 40,480 note_off 40,480 note_on 43,1440 note_off 43");

    // Twice: the same file, revealed again.
    EXPECT_EQ (exportNow(), utf8 ("MIDI 文件已准备好 · DAW 库已保存"));
    EXPECT_EQ (files().size(), 1);
    ASSERT_EQ (revealed.size(), 2u);
    EXPECT_EQ (revealed[1], revealed[0]);

    // Deleted meanwhile: written anew.
    ASSERT_TRUE (revealed[0].deleteFile());
    EXPECT_EQ (exportNow(), utf8 ("MIDI 文件已准备好 · DAW 库已保存"));
    EXPECT_EQ (files().size(), 1);
    EXPECT_TRUE (revealed.back().existsAsFile());

    // Another selection (a candidate without id): a second file.
    Access::selector (e, "candidate").setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (exportNow(), utf8 ("MIDI 文件已准备好 · DAW 库已保存"));
    EXPECT_EQ (files().size(), 2);
    EXPECT_EQ (exportNow(), utf8 ("MIDI 文件已准备好 · DAW 库已保存"));
    EXPECT_EQ (files().size(), 2);

    // Back to the first: the selection change cleared the memory, so a new file.
    Access::selector (e, "candidate").setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (exportNow(), utf8 ("MIDI 文件已准备好 · DAW 库已保存"));
    EXPECT_EQ (files().size(), 3);

    // A target that cannot be created (a file sits where a folder should be).
    Access::selector (e, "candidate").setSelectedId (2, juce::sendNotificationSync);
    const auto blocker = folder.path.getChildFile ("plain-file");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    // The target lies beneath a plain file, so the folder cannot be created and the export fails
    // without revealing anything.
    target = blocker.getChildFile ("Tavo Melody");
    const auto revealedBefore = revealed.size();
    EXPECT_EQ (exportNow(), utf8 ("MIDI 导出失败"));
    EXPECT_EQ (revealed.size(), revealedBefore);
    // The failure emptied the memory: with the library back, a new file.
    target = library;
    EXPECT_EQ (exportNow(), utf8 ("MIDI 文件已准备好 · DAW 库已保存"));
    EXPECT_EQ (files().size(), 4);
}

TEST_F (EditorImportExportTest, ExportWithoutACandidateWithNotesIsRefused)
{
    tavo::melody::MidiCandidate silent;
    silent.id = "silent";
    silent.title = "Silent";
    silent.midi = clipOf ({ { 0, { 0xB0, 1, 10 } } });
    // Both an empty session and one whose only candidate holds just a controller event have no
    // notes to export. Each must be refused without writing a file.
    for (const auto& session : { tavo::melody::MidiCandidateSession { {}, 0 }, tavo::melody::MidiCandidateSession { { silent }, 0 } })
    {
        TavoMelodyUiState state;
        state.onboardingSkipped = true;
        processor.setSessionIfRestoreRevisionMatches (state, session, sessionOf (processor).revision);
        auto editor = std::make_unique<TavoMelodyAudioProcessorEditor> (processor);
        auto& e = *editor;
        showInWindow (e);
        EXPECT_TRUE (Access::waitForFirstSessionCheck (e));
        Access::setLibraryHook (e, [this]
        {
            tavo::melody::DawBrowserLibraryLocation location;
            location.targetDirectory = folder.path;
            return location;
        });
        e.exportSelectedCandidate();
        EXPECT_EQ (Access::status (e), utf8 ("无 MIDI 候选可导出"));
        EXPECT_EQ (folder.path.getNumberOfChildFiles (juce::File::findFiles), 0);
    }
}
TEST_F (EditorImportExportTest, WithoutHooksExportGoesToTheLibraryOfTheDetectedHost)
{
    tavo::melody::MidiCandidate candidate;
    candidate.id = "plain";
    candidate.title = "Plain";
    candidate.midi = clipOf ({ { 0, { 0x90, 60, 100 } }, { 960, { 0x80, 60, 0 } } });
    TavoMelodyUiState state;
    state.onboardingSkipped = true;
    processor.setSessionIfRestoreRevisionMatches (state, { { candidate }, 0 }, sessionOf (processor).revision);
    auto editor = std::make_unique<TavoMelodyAudioProcessorEditor> (processor);
    auto& e = *editor;
    showInWindow (e);
    EXPECT_TRUE (Access::waitForFirstSessionCheck (e));
    // Without hooks, the export resolves the library from the detected host.
    Access::clearEveryHook (e);

    // The test binary is no known DAW; the folder lies below the temporary HOME.
    ASSERT_EQ (tavo::melody::detectDawBrowserHost(), tavo::melody::DawBrowserHost::unknown);
    const auto library = tavo::melody::resolveDawBrowserLibraryLocation (tavo::melody::DawBrowserHost::unknown).targetDirectory;
    ASSERT_TRUE (library.isAChildOf (juce::File::getSpecialLocation (juce::File::userHomeDirectory)));
    // Emptied first so the count below sees only this export's file. It is emptied again
    // afterwards.
    library.deleteRecursively();

    e.exportSelectedCandidate();
    EXPECT_EQ (Access::status (e), utf8 ("MIDI 文件已准备好 · DAW 库已保存"));
    EXPECT_EQ (library.getNumberOfChildFiles (juce::File::findFiles, "*.mid"), 1);
    library.deleteRecursively();
}
// An import and an export each hand a usage event to the current account's
// post (which announces the usage session first), but only with consent and
// while an account session is shown.
TEST_F (EditorImportExportTest, ImportAndExportHandTheirUsageEventsOnOnlyWithConsentAndAnAccount)
{
    const auto clip = clipFile ("usage.mid", { { 0, { 0x90, 60, 100 } }, { 960, { 0x80, 60, 0 } } });
    auto editor = open();
    auto& e = *editor;
    const auto library = folder.path.getChildFile ("Library/Tavo Records/Tavo Melody");
    Access::setLibraryHook (e, [&library]
    {
        tavo::melody::DawBrowserLibraryLocation location;
        location.targetDirectory = library;
        return location;
    });
    Access::setRevealHook (e, [] (const juce::File&) {});

    struct Case
    {
        bool consent;
        bool account;
        bool announced;
    };
    // Only with both consent and an account is the usage session announced. Each case runs an
    // import and then an export.
    for (const auto& c : { Case { false, true, false }, Case { true, false, false }, Case { true, true, true } })
    {
        ASSERT_TRUE (tavo::melody::setTavoTelemetryConsentEnabled (c.consent));
        Access::setAccountSession (e, c.account);

        importThrough (e, clip);
        EXPECT_EQ (Access::usageSessionAnnounced (e), c.announced) << "import, consent " << c.consent << ", account " << c.account;

        // Reset between the two, so the export's announcement is judged on its own.
        Access::forgetUsageSessionAnnouncement (e);
        e.exportSelectedCandidate();
        // The export writes its file whatever the consent, so only the announcement differs
        // between cases.
        EXPECT_GT (library.getNumberOfChildFiles (juce::File::findFiles), 0);
        EXPECT_EQ (Access::usageSessionAnnounced (e), c.announced) << "export, consent " << c.consent << ", account " << c.account;
    }
    // Consent is a setting beyond this test, so it is left off for whatever runs next.
    ASSERT_TRUE (tavo::melody::setTavoTelemetryConsentEnabled (false));
}
} // namespace

