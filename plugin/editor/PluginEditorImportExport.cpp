// MIDI import (drag and drop, file chooser, import worker) and export into
// the DAW library folder.
#include "editor/PluginEditor.h"
#include "workbench/CandidateSummaries.h"
#include "workbench/UsageSessionEvents.h"
#include "editor/HostDetection.h"
#include "editor/detail/MidiFilePatterns.h"

#include "melody/common/Utf8.h"
#include "melody/midi/MidiFileIO.h"
#include "melody/midi/MidiRepair.h"
#include "melody/request/KeyScaleInference.h"
#include "melody/request/Operations.h"
#include "melody/request/SourceRoleInference.h"
#include "melody/telemetry/TelemetryConsent.h"
#include "melody/telemetry/TelemetryEventData.h"

using tavo::melody::utf8;

//==============================================================================
// MIDI import and export.

bool TavoMelodyAudioProcessorEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    // Accepts the drag when at least one entry is an absolute path ending in .mid or .midi. The
    // other entries do not matter, and filesDropped applies the same test, so an accepted drag
    // always has a file to import.
    for (const auto& path : files)
        if (juce::File::isAbsolutePath (path) && juce::File (path).hasFileExtension (".mid;.midi"))
            return true;
    return false;
}

void TavoMelodyAudioProcessorEditor::filesDropped (const juce::StringArray& files, int, int)
{
    // Only the first qualifying file is imported, even when several are dropped, and the drop
    // position is ignored.
    for (const auto& path : files)
    {
        if (juce::File::isAbsolutePath (path) && juce::File (path).hasFileExtension (".mid;.midi"))
        {
            beginImportMidiFile (juce::File (path));
            return;
        }
    }
}

void TavoMelodyAudioProcessorEditor::showImportMidiChooser()
{
    // Destroying any earlier chooser first means at most one dialog lives at a time, and a newer
    // call replaces the old one.
    importFileChooser.reset();
    importFileChooser = std::make_unique<juce::FileChooser> (utf8 ("选择 MIDI 文件"), juce::File(),
                                                            tavo::melody::detail::importMidiFilePatterns, true);
    juce::Component::SafePointer<TavoMelodyAudioProcessorEditor> editor (this);
    // The raw pointer is kept only to compare identities later and is never dereferenced.
    const auto* dialog = importFileChooser.get();
    importFileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                    [editor, dialog] (const juce::FileChooser& chooser)
                                    {
                                        // The editor can close while the dialog is open. The
                                        // SafePointer is null then and the result is dropped.
                                        if (editor == nullptr)
                                            return;
                                        const auto chosen = chooser.getResult();
                                        // A cancelled dialog gives a File that does not exist, so
                                        // nothing is imported.
                                        if (chosen.existsAsFile())
                                            editor->beginImportMidiFile (chosen);
                                        // Released after the callback has returned, unless a newer
                                        // dialog has taken its place meanwhile.
                                        juce::MessageManager::callAsync ([editor, dialog]
                                        {
                                            // The chooser is not destroyed from inside its own
                                            // callback, hence the extra async hop. The identity
                                            // check keeps alive a dialog opened in the meantime.
                                            if (editor != nullptr && editor->importFileChooser.get() == dialog)
                                                editor->importFileChooser.reset();
                                        });
                                    });
}

// What the import task hands to the message thread.
struct TavoMelodyAudioProcessorEditor::MidiImportOutcome
{
    juce::File file;
    // Holds the id the import was started under. The message thread applies the outcome only while
    // this still equals importRequestId.
    std::uint64_t requestId = 0;
    tavo::melody::MidiFileImportResult result;
    // Stays empty unless reading succeeded, since repair runs only then.
    juce::MidiBuffer repairedClip;
    tavo::melody::MidiClipMetrics metrics;
    // Set only when the repaired clip has at least one note-on; sourceRole likewise stays empty
    // otherwise.
    std::optional<tavo::melody::InferredKeyScale> inferredKey;
    juce::String sourceRole;
    // The host's time signature, captured when the import began and each part at least 1. It turns
    // the clip's end tick into a bar count.
    int timeSigNumerator = 4;
    int timeSigDenominator = 4;
};

namespace
{
using ImportOutcome = TavoMelodyAudioProcessorEditor::MidiImportOutcome;

// The import task's work: read, repair, measure and analyse the file.
void readImport (ImportOutcome& outcome, const std::function<tavo::melody::MidiFileImportResult (const juce::File&)>& reader)
{
    // A non-empty reader takes the place of importMidiClipFile, and an empty std::function falls
    // back to it.
    outcome.result = reader ? reader (outcome.file) : tavo::melody::importMidiClipFile (outcome.file);
    // Success is signalled by an empty errorMessage. On failure repairedClip stays empty, and the
    // later steps measure an empty buffer.
    if (outcome.result.errorMessage.isEmpty())
    {
        // Bounds for the repair are the full 0–127 note range and velocities 1–127, so no note-on
        // carries velocity 0, which MIDI reads as a note-off. Notes must also be at least one tick
        // long.
        tavo::melody::MidiRepairOptions options;
        options.lowestNote = 0;
        options.highestNote = 127;
        options.minVelocity = 1;
        options.maxVelocity = 127;
        options.minNoteLengthTicks = 1;
        outcome.repairedClip = tavo::melody::repairMidiClip (outcome.result.midi, options);
    }
    outcome.metrics = tavo::melody::analyzeMidiClip (outcome.repairedClip);
    // Key and role inference need material, so a clip without a note-on skips them;
    // applyImportOutcome rejects such a clip anyway.
    if (outcome.metrics.noteOns >= 1)
    {
        outcome.inferredKey = tavo::melody::inferKeyScaleFromMidi (outcome.repairedClip);
        outcome.sourceRole = tavo::melody::inferMidiSourceRole (outcome.repairedClip);
    }
}

// An import whose work threw: reported as a failed import of the same file.
ImportOutcome failedImport (const ImportOutcome& started)
{
    // Starts from a fresh outcome, so no partial clip, metrics or inference from the throwing run
    // survive. Only the file, id and time signature carry over, so the stale-request check still
    // matches.
    ImportOutcome failed;
    failed.file = started.file;
    failed.requestId = started.requestId;
    failed.timeSigNumerator = started.timeSigNumerator;
    failed.timeSigDenominator = started.timeSigDenominator;
    // A non-empty message sends the outcome into the failure branch of applyImportOutcome.
    failed.result.errorMessage = utf8 ("导入任务意外中止");
    return failed;
}

tavo::melody::MidiCandidate importedCandidate (const TavoMelodyAudioProcessorEditor::MidiImportOutcome& outcome)
{
    tavo::melody::MidiCandidate candidate;
    // A name that is blank after trimming gets a fixed title. For example, a file named "  .mid"
    // becomes "Imported MIDI".
    candidate.title = outcome.file.getFileNameWithoutExtension().trim();
    if (candidate.title.isEmpty())
        candidate.title = "Imported MIDI";
    // The id is the imported-MIDI role, a dash and the title made legal as a file name, so two
    // files with the same name get the same id.
    candidate.id = juce::String (tavo::melody::importedMidiRole) + "-" + juce::File::createLegalFileName (candidate.title);
    candidate.role = tavo::melody::importedMidiRole;
    candidate.midi = outcome.repairedClip;
    candidate.articulations = outcome.result.articulations;
    // Generation metadata, seed and variant index are optional in the file. They default to empty
    // metadata and 0.
    candidate.generation = outcome.result.generation.value_or (tavo::melody::MidiGenerationMetadata {});
    candidate.seed = outcome.result.candidateSeed.value_or (0);
    candidate.variantIndex = outcome.result.variantIndex.value_or (0);
    return candidate;
}
} // namespace

void TavoMelodyAudioProcessorEditor::beginImportMidiFile (const juce::File& file)
{
    // Repeats the extension check because the chooser path reaches here without the drag checks.
    if (! file.hasFileExtension (".mid;.midi"))
        return;

    // The next id is claimed only once the worker accepts the task. A rejected post leaves
    // importRequestId untouched, and with it any import already in flight.
    const std::uint64_t id = importRequestId.load() + 1;
    // Read on the message thread and clamped to at least 1, so the bar arithmetic in
    // applyImportOutcome never divides by zero.
    const int numerator = std::max (1, audioProcessor.getHostTimeSigNumerator());
    const int denominator = std::max (1, audioProcessor.getHostTimeSigDenominator());
    setStatus (utf8 ("正在导入 MIDI · 后台解析"));

    juce::Component::SafePointer<TavoMelodyAudioProcessorEditor> editor (this);
    // The hook is copied into the task so the worker thread never reads the editor's member.
    const auto reader = midiFileReaderHook;
    // Unless stopped, the task posts one outcome, also when reading threw
    // (then as a failed import), so the status line always ends.
    const bool accepted = importWorker.post ([editor, file, id, numerator, denominator, reader] (std::stop_token stop)
    {
        if (stop.stop_requested())
            return;
        // Held in a shared_ptr so the posted message lambda can be copied while every copy refers
        // to one outcome.
        auto outcome = std::make_shared<MidiImportOutcome>();
        outcome->file = file;
        outcome->requestId = id;
        outcome->timeSigNumerator = numerator;
        outcome->timeSigDenominator = denominator;
        try
        {
            readImport (*outcome, reader);
        }
        catch (...)
        {
            *outcome = failedImport (*outcome);
        }
        // No message is posted once a stop was requested or when no MessageManager exists anymore.
        if (stop.stop_requested() || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
            return;
        juce::MessageManager::callAsync ([editor, outcome]
        {
            // Drops outcomes of imports superseded by a later accepted one, and any that arrive
            // after the editor is destroyed.
            if (editor == nullptr || editor->importRequestId.load() != outcome->requestId)
                return;
            editor->applyImportOutcome (*outcome);
        });
    });

    // Outcomes are compared on the message thread, which is running this code now, so this store
    // lands before any comparison can happen.
    if (accepted)
        importRequestId.store (id);
    else
        setStatus (utf8 ("后台任务繁忙，MIDI 尚未导入"));
}

void TavoMelodyAudioProcessorEditor::applyImportOutcome (const MidiImportOutcome& outcome)
{
    // Errors are checked before notes, so a failed read reports its own message.
    if (outcome.result.errorMessage.isNotEmpty())
    {
        setStatus (utf8 ("MIDI 导入失败：") + outcome.result.errorMessage);
        return;
    }
    if (outcome.metrics.noteOns == 0)
    {
        setStatus (utf8 ("MIDI 文件没有可用音符 · 请导入旋律、和弦、贝斯或鼓组"));
        return;
    }

    // An import replaces every candidate with the single imported one and selects it.
    candidateSession.candidates.clear();
    candidateSession.candidates.push_back (importedCandidate (outcome));
    candidateSession.selectedIndex = 0;
    updateCandidateBrowser();

    // A whole note is 3840 ticks here, so a bar is 3840 / denominator × numerator. For example,
    // 4/4 gives 3840, and 6/8 gives 480 × 6 = 2880.
    const auto ticksPerBar = std::max<std::int64_t> (1, std::int64_t { 3840 / outcome.timeSigDenominator } * outcome.timeSigNumerator);
    // The end tick is rounded up to whole bars, with a minimum of 1. For example, endTick 4000 in
    // 4/4 gives (4000 + 3839) / 3840 = 2, and endTick 0 gives 1.
    const auto bars = std::max<std::int64_t> (1, (std::int64_t { outcome.metrics.endTick } + ticksPerBar - 1) / ticksPerBar);
    barsSelector.setText (juce::String (bars), juce::dontSendNotification);

    juce::String keyNote;
    // Key and scale selectors change only when inference gave a result; otherwise they keep their
    // values and the status names no key.
    if (outcome.inferredKey.has_value())
    {
        keySelector.setText (outcome.inferredKey->keyRoot, juce::dontSendNotification);
        scaleSelector.setText (outcome.inferredKey->scale, juce::dontSendNotification);
        updatePianoFromKeyScale();
        keyNote = utf8 (" · 推断调性：") + outcome.inferredKey->keyRoot + " " + outcome.inferredKey->scale;
    }

    // The session is stored in the processor, and the export memory is cleared so the next export
    // writes a new file for the imported clip.
    storeCurrentCandidateSessionToProcessor();
    exportedFilePath.clear();
    exportedCandidateKey.clear();
    setStatus (utf8 ("已导入 MIDI：") + tavo::melody::formatMidiMetricSummary (outcome.metrics) + utf8 (" · 源素材：")
               + tavo::melody::sourceRoleLabel (outcome.sourceRole) + keyNote);
    // Sent only with consent, and it describes the imported candidate, which is now the only one.
    if (tavo::melody::isTavoTelemetryConsentEnabled())
        postTelemetryEventsWithSession ({ { "melody_import_midi",
                                            tavo::melody::buildTavoMelodyImportMidiTelemetryData (candidateSession.candidates.front()) } });
    updateHostContextLabel();
    // The keys and the stage change, and so do the rows of the source and
    // request cards and the candidate strip, which only a whole repaint redraws.
    repaint();
}

void TavoMelodyAudioProcessorEditor::exportSelectedCandidate()
{
    // Stops early when nothing is selected or the selected clip has no note-on.
    const int index = selectedCandidateIndex();
    if (index < 0 || tavo::melody::analyzeMidiClip (candidateSession.candidates[(size_t) index].midi).noteOns <= 0)
    {
        setStatus (utf8 ("无 MIDI 候选可导出"));
        return;
    }
    const auto& candidate = candidateSession.candidates[(size_t) index];
    // This key ties a remembered file to a candidate: the candidate's id, or its title and role
    // when the id is empty.
    const auto key = candidate.id.isNotEmpty() ? candidate.id : candidate.title + ":" + candidate.role;

    juce::String path;
    // Only an absolute remembered path becomes a File; a relative or empty one becomes an empty
    // File that does not exist.
    const juce::File remembered (juce::File::isAbsolutePath (exportedFilePath) ? exportedFilePath : juce::String());
    // Exporting the same candidate again reuses the file written before, as long as it still
    // exists.
    if (exportedCandidateKey == key && exportedFilePath.isNotEmpty() && remembered.existsAsFile())
    {
        path = exportedFilePath;
    }
    else
    {
        // The target folder comes from the hook when it is set, otherwise from the library
        // location of the detected DAW host.
        const auto location = libraryLocationHook ? libraryLocationHook()
                                                  : tavo::melody::resolveDawBrowserLibraryLocation (tavo::melody::detectDawBrowserHost());
        const auto written = tavo::melody::exportMidiCandidateFile (candidate, location.targetDirectory);
        // An empty File from the writer means the write failed and gives an empty path.
        path = written == juce::File() ? juce::String() : written.getFullPathName();
        // A directory result is not remembered as this candidate's file.
        if (path.isNotEmpty() && ! written.isDirectory())
        {
            exportedFilePath = path;
            exportedCandidateKey = key;
        }
    }
    // This attempt's path always replaces the remembered one. After a failed write
    // exportedFilePath is empty, and the next export tries again.
    exportedFilePath = path;

    const juce::File exported (exportedFilePath.isNotEmpty() ? exportedFilePath : juce::String());
    // Success is judged by the file existing on disk.
    if (exportedFilePath.isEmpty() || ! exported.existsAsFile())
    {
        setStatus (utf8 ("MIDI 导出失败"));
        return;
    }
    if (revealFileHook)
        revealFileHook (exported);
    if (tavo::melody::isTavoTelemetryConsentEnabled())
        postTelemetryEventsWithSession ({ tavo::melody::midiExportedEvent (candidate) });
    // A successful export records onboarding's first success, which showOnboardingUnlessDone
    // checks, and hides the page if it is open.
    audioProcessor.recordOnboardingFirstSuccess();
    setOnboardingVisible (false);
    setStatus (utf8 ("MIDI 文件已准备好 · DAW 库已保存"));
    statusLabel.setTooltip (utf8 ("已保存到 DAW 库中的 Tavo Records / Tavo Melody"));
}
