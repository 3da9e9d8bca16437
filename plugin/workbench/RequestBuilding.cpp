/*
 * Turns workbench settings and an optional source clip into a generation request. The source clip
 * is summarised into counts, extent, bar length and bounded sketches of notes, controllers, pitch
 * bends and articulations. Note durations come from pairing each note-off with an open note-on of
 * the same channel and key. After the summary is attached, the output length is stretched for
 * operations that extend or rework the clip. Only then are the target role and the seed set from
 * the finished request.
 */
#include "workbench/RequestBuilding.h"

#include "melody/midi/MidiClipMetrics.h"
#include "melody/request/NoteExtraction.h"
#include "melody/request/Operations.h"
#include "melody/request/RequestIdentity.h"
#include "melody/request/SourceRoleInference.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

namespace tavo::melody
{
namespace
{
// Ticks per whole note, so a beat of denominator d spans this value divided by d.
constexpr int ticksPerWholeNote = 4 * clipTicksPerQuarterNote;
constexpr int channelCount = 16;
constexpr int keyCount = 128;

// A note-on still waiting for its note-off.
struct ActiveNote
{
    int pitch = 0;
    int channel = 1;
    int startTick = 0;
    int velocity = 1;
};

// The open notes of every channel and key, newest first: a note-off closes
// the most recent open note of its pitch and channel (last in, first out).
// Closed entries are reused, so the pool holds only as many entries as notes
// sound at once.
class ActiveNotes
{
public:
    // -1 marks a key with no open note. Heads and links are indices into the pool, not pointers,
    // so they stay valid when the pool grows.
    ActiveNotes() { newest.fill (-1); }

    void open (const ActiveNote& note)
    {
        // The new entry links to the previous head, which makes it the newest open note of its
        // key.
        auto& head = newest[slot (note.channel, note.pitch)];
        const auto index = takeEntry();
        pool[(size_t) index] = { note, head };
        head = index;
    }

    bool close (int channel, int pitch, ActiveNote& closed) noexcept
    {
        auto& head = newest[slot (channel, pitch)];
        // A note-off with no open note of its key is ignored.
        if (head < 0)
            return false;

        const auto index = head;
        auto& entry = pool[(size_t) index];
        closed = entry.note;
        // The closed entry leaves its key's chain and becomes the head of the free list, reusing
        // its link field.
        head = entry.older;
        entry.older = firstFree;
        firstFree = index;
        return true;
    }

private:
    struct Entry
    {
        ActiveNote note;
        int older = -1; // next older open note, or next free entry
    };

    // Expects channel 1 to 16 and pitch 0 to 127: channel 1 pitch 60 maps to slot 60, and channel
    // 2 pitch 0 maps to slot 128.
    static size_t slot (int channel, int pitch) noexcept { return (size_t) ((channel - 1) * keyCount + pitch); }

    int takeEntry()
    {
        if (firstFree < 0)
        {
            pool.emplace_back();
            return (int) pool.size() - 1;
        }
        const auto index = firstFree;
        firstFree = pool[(size_t) index].older;
        return index;
    }

    std::array<int, channelCount * keyCount> newest {};
    std::vector<Entry> pool;
    int firstFree = -1;
};

int clampToInt (std::int64_t value) noexcept
{
    // Saturates instead of wrapping, so an oversized 64-bit duration becomes the largest int.
    return (int) std::clamp<std::int64_t> (value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
}

// Whole bars from tick 0 to the clip's last counted event.
int clipLengthInBars (const MidiClipMetrics& metrics, int numerator, int denominator, int fallbackBars)
{
    // An empty clip, or one whose events all sit at tick 0, takes the fallback, raised to at least
    // 1.
    if (metrics.endTick < 1)
        return std::max (1, fallbackBars);

    const std::int64_t beatsPerBar = std::max (1, numerator);
    const std::int64_t ticksPerBeat = ticksPerWholeNote / std::max (1, denominator);
    const auto ticksPerBar = std::max<std::int64_t> (1, ticksPerBeat * beatsPerBar);
    // Rounds up to whole bars. In 4/4 a bar is 4 quarter notes, so an end one tick past the first
    // bar gives 2 bars. In 6/8 a bar spans 3 quarter notes.
    const auto bars = ((std::int64_t) metrics.endTick + ticksPerBar - 1) / ticksPerBar;
    return clampToInt (std::max<std::int64_t> (1, bars));
}

juce::String summarySourceRole (const MidiCandidate& clip)
{
    // Only imported clips get a role inferred from their notes; other clips keep their stored
    // role.
    const auto found = clip.role == importedMidiRole ? inferMidiSourceRole (clip.midi) : clip.role;
    // An inference that is empty, unknown or still the imported role gives way to the clip's own
    // role.
    if (found.isEmpty() || found == "unknown" || found == importedMidiRole)
        return clip.role;
    return found;
}

// The pitch classes, notes, controllers and pitch bends of the clip, each
// sketch stopping at its bound. A channel message's `key` and `velocity` are
// its first and second data bytes whatever its kind.
void sketchEvents (const juce::MidiBuffer& midi, InputClipSummary& summary)
{
    std::array<bool, 12> pitchClassSeen {};
    ActiveNotes active;

    for (const auto event : midi)
    {
        const auto message = detail::readChannelMessage (event);
        const auto tick = event.samplePosition;

        if (message.isSoundingNoteOn())
        {
            if (! message.isDrumChannel())
                pitchClassSeen[(size_t) (message.key % 12)] = true;
            active.open ({ message.key, message.channel, tick, message.velocity });
        }
        else if (message.isNoteOff())
        {
            ActiveNote note;
            // The note is closed even when the sketch is full, so later note-offs still pair with
            // the right note-ons.
            if (active.close (message.channel, message.key, note)
                && (int) summary.noteSketch.size() < inputClipNoteSketchLimit)
            {
                // A note-off at its note-on's tick still gets a duration of 1.
                const auto duration = std::max<std::int64_t> (1, (std::int64_t) tick - note.startTick);
                summary.noteSketch.push_back ({ note.pitch, note.startTick, clampToInt (duration), note.velocity, note.channel });
            }
        }
        else if (message.statusType == 0xB0)
        {
            if ((int) summary.controllerSketch.size() < inputClipExpressionSketchLimit)
                summary.controllerSketch.push_back ({ message.key, tick, message.velocity, message.channel });
        }
        else if (message.statusType == 0xE0)
        {
            if ((int) summary.pitchBendSketch.size() < inputClipExpressionSketchLimit)
                summary.pitchBendSketch.push_back ({ tick, message.velocity * 128 + message.key, message.channel });
        }
    }

    for (int pitchClass = 0; pitchClass < (int) pitchClassSeen.size(); ++pitchClass)
        if (pitchClassSeen[(size_t) pitchClass])
            summary.pitchClasses.push_back (pitchClass);
}

bool containsAnyOf (const juce::String& text, std::initializer_list<const char*> words)
{
    return std::any_of (words.begin(), words.end(), [&text] (const char* word) { return text.contains (word); });
}

// Operations that hand back the source clip reworked rather than a new part
// beside it; their output has to cover the whole clip. Every operation that
// keeps the clip's pitches belongs here, add_cc_expression included.
bool outputMustCoverSourceClip (const juce::String& op)
{
    if (! operationRequiresInputClip (op))
        return false;
    // Only operations with an input clip qualify. Of those, pitch-preserving ones always do, and
    // the others do unless their name marks a new part.
    return operationPreservesSourcePitch (op) || ! containsAnyOf (op, { "generate_", "add_", "support" });
}

int outputBarsForSourceClip (const juce::String& operation, int sourceClipBars, int outputBars)
{
    const auto op = operation.trim().toLowerCase();
    const std::int64_t clipBars = std::max (1, sourceClipBars);

    // Extensions ask for at least twice the clip, up to the cap: a 3-bar clip with 4 output bars
    // asks for 6.
    if (op.contains ("extend"))
        return (int) std::min<std::int64_t> (maxGenerationOutputBars, std::max<std::int64_t> (2 * clipBars, outputBars));
    // A rework covers at least the clip: an 8-bar clip with 4 output bars asks for 8. Other
    // operations keep the requested bars.
    if (outputMustCoverSourceClip (op))
        return clampToInt (std::max<std::int64_t> (clipBars, outputBars));
    return outputBars;
}
} // namespace

InputClipSummary summarizeInputClip (const MidiCandidate& clip,
                                     int timeSigNumerator,
                                     int timeSigDenominator,
                                     int fallbackBars)
{
    const auto metrics = analyzeMidiClip (clip.midi);
    const bool imported = clip.role == importedMidiRole;

    InputClipSummary summary;
    summary.id = clip.id;
    summary.contentFingerprint = midiReplayFingerprint (clip.midi);
    summary.role = clip.role;
    summary.sourceRole = summarySourceRole (clip);
    summary.bars = clipLengthInBars (metrics, timeSigNumerator, timeSigDenominator, fallbackBars);
    // Imported clips are reported as dragged MIDI, and all others as a selected candidate.
    summary.source = imported ? "dragged-midi" : "selected-candidate";

    summary.noteCount = metrics.noteOns;
    summary.controllerEvents = metrics.controllerEvents;
    summary.pitchBendEvents = metrics.pitchBendEvents;
    summary.articulationEvents = (int) std::min<size_t> (clip.articulations.size(), (size_t) std::numeric_limits<int>::max());
    summary.startTick = metrics.startTick;
    summary.endTick = metrics.endTick;
    summary.durationTicks = metrics.durationTicks;
    summary.minNote = metrics.minNote;
    summary.maxNote = metrics.maxNote;

    sketchEvents (clip.midi, summary);

    const auto articulationCount = std::min<size_t> (clip.articulations.size(), (size_t) inputClipExpressionSketchLimit);
    for (size_t i = 0; i < articulationCount; ++i)
    {
        const auto& marker = clip.articulations[i];
        summary.articulationSketch.push_back ({ marker.tick, marker.durationTicks, marker.name, marker.channel });
    }

    // The truncation flags compare the full counts with the limits, so the receiver knows when a
    // sketch is partial.
    summary.noteSketchTruncated = metrics.noteOns > inputClipNoteSketchLimit;
    summary.expressionSketchTruncated = metrics.controllerEvents > inputClipExpressionSketchLimit
                                        || metrics.pitchBendEvents > inputClipExpressionSketchLimit
                                        || clip.articulations.size() > (size_t) inputClipExpressionSketchLimit;
    return summary;
}

GenerationRequest buildGenerationRequest (const GenerationRequestBuildInput& input)
{
    GenerationRequest request;
    request.requestId = input.requestId;
    request.operation = input.operation;
    request.hostContext = input.hostContext;
    request.musicContext = input.musicContext;
    request.userIntent = input.userIntent;
    request.outputSpec = input.outputSpec;

    if (input.sourceClip != nullptr)
    {
        request.inputClips.push_back (summarizeInputClip (*input.sourceClip,
                                                          input.hostContext.timeSigNumerator,
                                                          input.hostContext.timeSigDenominator,
                                                          input.outputSpec.bars));
        // The bar count comes from the summary just built, measured in the host's time signature
        // with the requested bars as the fallback.
        request.outputSpec.bars = outputBarsForSourceClip (request.operation,
                                                           request.inputClips.front().bars,
                                                           request.outputSpec.bars);
    }

    // Set after the input clip and the bar adjustment, so the role is derived from the finished
    // request.
    request.userIntent.role = effectiveTargetRole (request);
    // The seed is derived last, from the request with its final role and bars. A locked seed of 1
    // or more skips the derivation.
    request.seed = input.lockedSeed >= 1 ? input.lockedSeed : deterministicGenerationSeed (request);
    return request;
}
} // namespace tavo::melody
