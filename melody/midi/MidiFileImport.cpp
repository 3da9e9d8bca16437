#include "melody/midi/MidiFileImport.h"

#include "melody/common/PosixFiles.h"
#include "melody/common/Utf8.h"
#include "melody/midi/detail/MidiFileMetadata.h"
#include "melody/midi/detail/MidiFileScan.h"
#include "melody/midi/detail/MidiTrackEvents.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace tavo::melody
{
namespace
{
using detail::ClipEvent;
using detail::maxClipTick;

constexpr std::size_t maxImportBytes = 8 * 1024 * 1024;
constexpr std::size_t maxImportEvents = 20000;
constexpr std::size_t maxImportNoteOns = 4096;
constexpr int minTracks = 1;
constexpr int maxTracks = 256;

juce::String errorNotReadable() { return utf8 ("文件不存在或无法读取"); }
juce::String errorEmpty()       { return utf8 ("文件为空或不是有效 MIDI"); }
juce::String errorTooLarge()    { return utf8 ("文件过大，请导出 8 MB 以内的 MIDI 片段"); }
juce::String errorCorrupt()     { return utf8 ("文件损坏或不是有效 MIDI"); }
juce::String errorSmpte()       { return utf8 ("不支持 SMPTE 时间格式，请从 DAW 导出为 PPQ MIDI"); }
juce::String errorFormat()      { return utf8 ("MIDI 时间格式或轨道数量无效"); }
juce::String errorEvents()      { return utf8 ("事件数量过多，请导出精简的 MIDI 片段"); }
juce::String errorTicks()       { return utf8 ("时间位置超出支持范围，请导出较短的 PPQ MIDI 片段"); }
juce::String errorNoteOns()     { return utf8 ("音符数量超过 4096，请先在 DAW 中拆分或精简片段"); }

// Moves everything so that the first note-on lands on tick 0; events before it
// land on 0 as well, keeping their order.
void removeLeadingSilence (std::vector<ClipEvent>& events, std::vector<MidiArticulationEvent>& articulations)
{
    const auto firstNote = std::find_if (events.begin(), events.end(), [] (const ClipEvent& e) { return e.isNoteOn(); });
    if (firstNote == events.end() || firstNote->tick < 1)
        return;

    const auto offset = firstNote->tick;
    for (auto& event : events)
        event.tick = std::max (0, event.tick - offset);
    for (auto& articulation : articulations)
        articulation.tick = std::max (0, articulation.tick - offset);
}

juce::String messageFor (detail::MidiLimitFailure failure)
{
    switch (failure)
    {
        case detail::MidiLimitFailure::tooManyEvents:  return errorEvents();
        case detail::MidiLimitFailure::tickOutOfRange: return errorTicks();
        case detail::MidiLimitFailure::tooManyNoteOns: return errorNoteOns();
        case detail::MidiLimitFailure::none:           break;
    }
    return {};
}

MidiFileImportResult refused (juce::String message)
{
    MidiFileImportResult result;
    result.errorMessage = std::move (message);
    return result;
}

// The refusal for a path that cannot be opened, with the order of the checks
// kept: a missing file, a folder, an empty or oversized file before "cannot be
// opened". Only looked at, never opened.
MidiFileImportResult refusedUnopenable (const juce::String& path)
{
    const auto openError = errno;
    struct stat info {};
    if (openError == ENOENT || openError == ENOTDIR || ::stat (path.toRawUTF8(), &info) != 0 || S_ISDIR (info.st_mode))
        return refused (errorNotReadable());
    if (S_ISREG (info.st_mode) && info.st_size < 1)
        return refused (errorEmpty());
    if (S_ISREG (info.st_mode) && (std::uint64_t) info.st_size > maxImportBytes)
        return refused (errorTooLarge());
    return refused (errorCorrupt());
}

// The refusal for what reading the opened file gave; nothing when its content
// goes on to be imported.
std::optional<MidiFileImportResult> refusalOfContent (const FileReadResult& content)
{
    switch (content.outcome)
    {
        case FileReadOutcome::notRegularFile: return refused (errorNotReadable());
        case FileReadOutcome::tooLarge:       return refused (errorTooLarge());
        case FileReadOutcome::failed:         return refused (errorCorrupt());
        case FileReadOutcome::read:           break;
    }
    if (content.bytes.empty())
        return refused (errorEmpty());
    return std::nullopt;
}

// All tracks merged into one clip at 960 ticks per quarter note: events sorted
// by tick, equal ticks in the order read with tracks in file order.
MidiFileImportResult mergeTracks (const std::uint8_t* data, const detail::MidiFileLayout& layout,
                                  const detail::MidiFileTracks& tracks)
{
    std::vector<ClipEvent> events;
    detail::FileMetadataReader metadata;

    for (const auto& track : tracks.tracks)
    {
        for (const auto& event : track)
        {
            const auto tick = (int) detail::rescaleToClipTick (event.tick, layout.timeFormat, maxClipTick).value_or (0);
            const auto metaType = event.metaType();
            if (metaType >= 1 && metaType <= 15)
                metadata.offer ({ reinterpret_cast<const char*> (data + event.textOffset), event.textSize }, tick);
            else if (detail::isKeptFileEvent (event))
                events.push_back ({ tick, event.bytes, (int) event.size });
        }
    }

    std::stable_sort (events.begin(), events.end(), [] (const ClipEvent& a, const ClipEvent& b) { return a.tick < b.tick; });

    MidiFileImportResult result;
    metadata.moveInto (result);
    std::stable_sort (result.articulations.begin(), result.articulations.end(),
                      [] (const MidiArticulationEvent& a, const MidiArticulationEvent& b) { return a.tick < b.tick; });

    removeLeadingSilence (events, result.articulations);
    result.midi = detail::bufferOf (events);
    return result;
}
} // namespace

MidiFileImportResult importMidiClipFile (const juce::File& file)
{
    if (file.getFullPathName().isEmpty())
        return refused (errorNotReadable());

    // Opened once, without blocking (a FIFO or device put there would
    // otherwise hold the import in open or read for ever); every check and the
    // read use that descriptor.
    const auto input = openForReading (file);
    if (! input.isOpen())
        return refusedUnopenable (file.getFullPathName());

    const auto content = readRegularFile (input.get(), maxImportBytes);
    if (auto refusal = refusalOfContent (content))
        return std::move (*refusal);

    return importMidiClipData (content.bytes.data(), content.bytes.size());
}

MidiFileImportResult importMidiClipData (const void* data, std::size_t size)
{
    if (data == nullptr || size < 1)
        return refused (errorEmpty());
    if (size > maxImportBytes)
        return refused (errorTooLarge());

    const auto* bytes = static_cast<const std::uint8_t*> (data);
    const auto layout = detail::scanMidiFileLayout (bytes, size);
    if (! layout.readable)
        return refused (errorCorrupt());
    if (layout.timeFormat < 0)
        return refused (errorSmpte());

    const auto trackCount = (int) layout.tracks.size();
    if (layout.timeFormat == 0 || trackCount < minTracks || trackCount > maxTracks)
        return refused (errorFormat());

    const auto tracks = detail::readMidiFileTracks (bytes, layout, { maxImportEvents, maxImportNoteOns, maxClipTick });
    if (tracks.failure != detail::MidiLimitFailure::none)
        return refused (messageFor (tracks.failure));

    return mergeTracks (bytes, layout, tracks);
}
} // namespace tavo::melody
