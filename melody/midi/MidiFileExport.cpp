#include "melody/midi/MidiFileExport.h"

#include "melody/midi/MidiRepair.h"
#include "melody/midi/detail/MidiFileMetadata.h"
#include "melody/midi/detail/MidiTrackEvents.h"

#include <algorithm>

namespace tavo::melody
{
namespace
{
using detail::TimedMessage;

// File names: at most 255 bytes on the file systems we write to. The rest is
// room for a number in brackets, ".mid" and the temporary file's "_temp" and
// eight hexadecimal digits.
constexpr int maxExportNameBytes = 200;
constexpr int exportBufferBytes = 16384;

juce::String defaultExportName() { return "Tavo Melody Candidate"; }

// The export track: the kept events of the (repaired) clip, then the
// generation text at tick 0 when due, then one text per named articulation;
// at equal ticks in that order.
std::vector<TimedMessage> exportTrackEvents (const MidiCandidate& candidate)
{
    std::vector<TimedMessage> events;
    events.reserve ((std::size_t) candidate.midi.getNumEvents() + candidate.articulations.size() + 1);

    for (const auto event : candidate.midi)
        if (detail::isKeptClipEvent (event.data, event.numBytes))
            events.push_back ({ event.samplePosition, juce::MidiMessage (event.data, event.numBytes) });

    if (candidate.seed != 0 || candidate.variantIndex != 0 || detail::hasGenerationMetadata (candidate.generation))
        events.push_back ({ 0, juce::MidiMessage::textMetaEvent (1, detail::generationMetadataText (candidate)) });

    for (const auto& articulation : candidate.articulations)
        if (articulation.name.trim().isNotEmpty())
            events.push_back ({ std::max (0, articulation.tick), juce::MidiMessage::textMetaEvent (1, detail::articulationText (articulation)) });

    return events;
}

juce::String truncatedToUtf8Bytes (const juce::String& text, int maxBytes)
{
    auto cursor = text.getCharPointer();
    int bytes = 0;
    juce::String result;

    while (! cursor.isEmpty())
    {
        const auto character = cursor.getAndAdvance();
        bytes += (int) juce::CharPointer_UTF8::getBytesRequiredFor (character);
        if (bytes > maxBytes)
            break;
        result += juce::String::charToString (character);
    }
    return result;
}

bool isLeadingNameCharToStrip (juce::juce_wchar character) noexcept
{
    return character == '~' || character == '.' || juce::CharacterFunctions::isWhitespace (character);
}

bool writeFileThroughTemporary (const juce::File& target, const juce::MemoryBlock& bytes)
{
    juce::TemporaryFile temporary (target);
    {
        juce::FileOutputStream out (temporary.getFile(), exportBufferBytes);
        if (! out.openedOk())
            return false;
        if (! out.write (bytes.getData(), bytes.getSize()))
            return false;
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    return temporary.overwriteTargetFileWithTemporary();
}
} // namespace

juce::String midiExportFileName (const juce::String& title)
{
    // A leading "~" would make the name a path into the home folder and a
    // leading "." a hidden file; a name must also stay within 255 bytes.
    auto name = juce::File::createLegalFileName (title.trim());
    auto start = name.getCharPointer();
    while (! start.isEmpty() && isLeadingNameCharToStrip (*start))
        ++start;

    name = truncatedToUtf8Bytes (juce::String (start), maxExportNameBytes).trimEnd();
    return name.isEmpty() ? defaultExportName() : name;
}

juce::MemoryBlock midiCandidateFileData (const MidiCandidate& candidate)
{
    auto repaired = candidate;
    repaired.midi = repairMidiClip (candidate.midi, MidiRepairOptions { 0, 127, 1, 127, 1 });
    return detail::writeOneTrackFile (exportTrackEvents (repaired));
}

juce::File exportMidiCandidateFile (const MidiCandidate& candidate, const juce::File& targetDirectory)
{
    if (targetDirectory.getFullPathName().isEmpty())
        return {};

    targetDirectory.createDirectory();

    const auto target = targetDirectory.getNonexistentChildFile (midiExportFileName (candidate.title), ".mid", true);
    const auto bytes = midiCandidateFileData (candidate);

    if (target.getFullPathName().isEmpty() || ! target.getParentDirectory().isDirectory()
        || target.getParentDirectory() != targetDirectory || bytes.isEmpty())
        return {};

    return writeFileThroughTemporary (target, bytes) ? target : juce::File();
}
} // namespace tavo::melody
