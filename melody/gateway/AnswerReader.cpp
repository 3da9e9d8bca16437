/*
 * Reads a parsed candidates document into a MidiCandidateSet. The top level must be an object with
 * 1 to 8 entries under "candidates", plus an optional string requestId and integer seed.
 * readCandidate turns each entry into a candidate: it checks the header fields and rescales ticks
 * from the entry's own ticksPerQuarter to clip ticks. It then writes notes, controller changes and
 * pitch bends into a MidiBufferBuilder, repairs the built clip and reads the articulations. An
 * entry without notes is skipped, but a malformed entry discards the whole document, and a set
 * with no kept entry is rejected.
 */
#include "melody/gateway/AnswerReader.h"

#include "melody/common/JsonInputGuard.h"
#include "melody/common/Utf8.h"
#include "melody/gateway/detail/AnswerReaderDetail.h"
#include "melody/gateway/detail/Cancellation.h"
#include "melody/midi/MidiBufferBuilder.h"
#include "melody/midi/MidiRepair.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tavo::melody
{
namespace
{
// What one answer may hold.
constexpr int maxCandidates = 8;
constexpr int maxNotesPerCandidate = 4096;
constexpr int maxControllerEventsPerCandidate = 8192;
constexpr int maxPitchBendsPerCandidate = 8192;
constexpr int maxArticulationsPerCandidate = 4096;
constexpr int maxTextCharacters = 256;
constexpr int maxArticulationNameCharacters = 128;
// The finest resolution an entry may declare; every tick is rescaled from it to
// clipTicksPerQuarterNote.
constexpr int maxAnswerTicksPerQuarter = 38400;
// Largest clip tick; a rescaled tick or note end beyond it rejects its event.
constexpr int maxTick = std::numeric_limits<int>::max();
// One-based, like every channel here: statusByte subtracts 1, so channel 10 gives low nibble 9
// (note-on 0x99).
constexpr int drumChannel = 10;
// Notes of a drum part are clamped into this inclusive range instead of being snapped to pitch
// classes.
constexpr int lowestDrumPitch = 35;
constexpr int highestDrumPitch = 81;

// Property names, pooled once.
struct Keys
{
    juce::Identifier candidates { "candidates" }, requestId { "requestId" }, seed { "seed" };
    juce::Identifier notes { "notes" }, id { "id" }, title { "title" }, role { "role" };
    juce::Identifier ticksPerQuarter { "ticksPerQuarter" }, cc { "cc" }, pitchBends { "pitchBends" };
    juce::Identifier articulations { "articulations" }, pitch { "pitch" }, startTick { "startTick" };
    juce::Identifier durationTicks { "durationTicks" }, velocity { "velocity" }, channel { "channel" };
    juce::Identifier controller { "controller" }, value { "value" }, tick { "tick" };
    juce::Identifier name { "name" }, articulation { "articulation" };
};

// A function-local static, so the identifiers are built on first use and shared by every later
// call.
const Keys& keys()
{
    static const Keys pooled;
    return pooled;
}

// A member the lookup did not find (null) and a void value both count as absent.
bool isPresent (const juce::var* value)
{
    return value != nullptr && ! value->isVoid();
}

// The values of an object's members named in `wanted` (at most one each, as
// the parser keeps a repeated name once), found in one pass over the object
// and read in place: null where a member is absent. Nothing is found in a
// value that is not an object.
template <std::size_t count>
std::array<const juce::var*, count> membersOf (const juce::var& object,
                                                const std::array<const juce::Identifier*, count>& wanted)
{
    std::array<const juce::var*, count> found {};
    if (! isJsonObject (object))
        return found;

    // Each member is compared against the wanted names in order, so the cost is members times
    // count.
    for (const auto& member : object.getDynamicObject()->getProperties())
        for (std::size_t i = 0; i < count; ++i)
            if (member.name == *wanted[i])
            {
                found[i] = &member.value;
                break;
            }

    return found;
}

// Limits a value to low..high the way the clip repair does: a value below
// `low` becomes `low`, otherwise one above `high` becomes `high`.
int limitTo (int value, int low, int high)
{
    // Unlike std::clamp this has no low <= high precondition: with low 100 and high 20, the value
    // 50 becomes 100.
    if (value < low)
        return low;
    return value > high ? high : value;
}

// An optional array of at most `maxEntries`. Absent: an empty, valid list.
// Present but not an array, or too long: nothing.
std::optional<const juce::Array<juce::var>*> optionalBoundedArray (const juce::var& object,
                                                                   const juce::Identifier& name,
                                                                   int maxEntries)
{
    // Static so the pointer returned for an absent array stays valid after the call.
    static const juce::Array<juce::var> none;
    const auto value = detail::getProperty (object, name);

    if (value.isVoid())
        return &none;

    const auto* entries = value.getArray();
    if (entries == nullptr || entries->size() > maxEntries)
        return std::nullopt;

    return entries;
}

// "tick" with "startTick" (fallback 0, always checked) as its fallback; one of
// the two must be present. Rescaled to clip ticks.
std::optional<int> eventTick (const juce::var* tickValue, const juce::var* startTickValue, int ticksPerQuarter)
{
    if (! isPresent (tickValue) && ! isPresent (startTickValue))
        return std::nullopt;

    // startTick is validated even when tick is present, so a malformed startTick rejects the
    // event; when tick is absent, startTick (or its fallback 0) becomes the tick.
    const auto startTick = detail::boundedIntValue (startTickValue, 0, 0, maxTick);
    if (! startTick)
        return std::nullopt;

    const auto tick = detail::boundedIntValue (tickValue, *startTick, 0, maxTick);
    if (! tick)
        return std::nullopt;

    return detail::answerTicksToClipTicks (*tick, ticksPerQuarter);
}

std::optional<int> eventChannel (const juce::var* value)
{
    // Absent means channel 1; values from -64 to 64 are accepted and then forced into 1..16, so 0
    // gives 1 and 20 gives 16, while 65 rejects the event.
    const auto channel = detail::boundedIntValue (value, 1, -64, 64);
    if (! channel)
        return std::nullopt;

    return std::clamp (*channel, 1, 16);
}

std::uint8_t statusByte (int kind, int channel)
{
    // Example: kind 0xb0 with channel 3 gives 0xb2.
    return static_cast<std::uint8_t> (kind | (channel - 1));
}

// Everything a candidate entry contributes besides its clip.
struct CandidateContext
{
    int position = 0;          // counted from 0 over all entries
    int ticksPerQuarter = clipTicksPerQuarterNote;
    // Set from the final role; it forces drum pitch limits and channel 10 on every note.
    bool drumPart = false;
};

// Appends a note-on at start and a note-off at start plus length, both in clip ticks. pitch,
// startTick, durationTicks and velocity are required and channel is optional. The result is false,
// with nothing added, when any of them is missing, malformed or out of range, or when the note
// would end past maxTick.
bool addNote (const juce::var& entry, const CandidateContext& context, const AiGenerationRepairOptions& options,
              MidiBufferBuilder& clip)
{
    const auto& k = keys();
    const auto [pitchValue, startValue, durationValue, velocityValue, channelValue] =
        membersOf<5> (entry, { &k.pitch, &k.startTick, &k.durationTicks, &k.velocity, &k.channel });

    if (! isPresent (pitchValue) || ! isPresent (startValue) || ! isPresent (durationValue) || ! isPresent (velocityValue))
        return false;

    // Wide ranges are accepted here and narrowed below by clamping or snapping; only values
    // outside them reject the note.
    const auto pitch = detail::boundedIntValue (pitchValue, 0, -4096, 4096);
    const auto startTick = detail::boundedIntValue (startValue, 0, 0, maxTick);
    const auto durationTicks = detail::boundedIntValue (durationValue, 1, 1, maxTick);
    const auto velocity = detail::boundedIntValue (velocityValue, 0, -4096, 4096);
    const auto channel = eventChannel (channelValue);

    if (! pitch || ! startTick || ! durationTicks || ! velocity || ! channel)
        return false;

    const auto start = detail::answerTicksToClipTicks (*startTick, context.ticksPerQuarter);
    const auto length = detail::answerTicksToClipTicks (*durationTicks, context.ticksPerQuarter);

    if (! start || ! length)
        return false;

    // A duration of at least 1 answer tick can still round to 0 clip ticks when the answer's
    // resolution is finer than the clip's, so the length is raised to 1.
    const auto clipLength = std::max (1, *length);
    // Summed in 64 bits so the check itself cannot overflow.
    if (static_cast<std::int64_t> (*start) + clipLength > maxTick)
        return false;

    // Melodic pitches are clamped to the repair range and snapped to an allowed pitch class; drum
    // pitches are only clamped, so 30 becomes 35.
    const auto notePitch = context.drumPart ? std::clamp (*pitch, lowestDrumPitch, highestDrumPitch)
                                            : detail::snapPitchToAllowedPitchClass (*pitch, options);
    // Velocity is first held to the options' limits, then to 1..127, so a note-on never carries
    // velocity 0, which MIDI reads as a note-off.
    const auto noteVelocity = std::clamp (limitTo (*velocity, options.minVelocity, options.maxVelocity), 1, 127);
    const auto noteChannel = context.drumPart ? drumChannel : *channel;

    clip.addShort (*start, statusByte (0x90, noteChannel), static_cast<std::uint8_t> (notePitch),
                   static_cast<std::uint8_t> (noteVelocity));
    clip.addShort (*start + clipLength, statusByte (0x80, noteChannel), static_cast<std::uint8_t> (notePitch), 0);
    return true;
}

// A controller change needs controller, value and a tick (tick or startTick); both numbers are
// accepted from -4096..4096 and clamped to 0..127, so 130 becomes 127 and -5 becomes 0.
bool addControllerChange (const juce::var& entry, const CandidateContext& context, MidiBufferBuilder& clip)
{
    const auto& k = keys();
    const auto [controllerValue, valueValue, channelValue, tickValue, startValue] =
        membersOf<5> (entry, { &k.controller, &k.value, &k.channel, &k.tick, &k.startTick });

    if (! isPresent (controllerValue) || ! isPresent (valueValue))
        return false;

    const auto controller = detail::boundedIntValue (controllerValue, 0, -4096, 4096);
    const auto value = detail::boundedIntValue (valueValue, 0, -4096, 4096);
    const auto channel = eventChannel (channelValue);
    const auto tick = eventTick (tickValue, startValue, context.ticksPerQuarter);

    if (! controller || ! value || ! channel || ! tick)
        return false;

    clip.addShort (*tick, statusByte (0xb0, *channel), static_cast<std::uint8_t> (std::clamp (*controller, 0, 127)),
                   static_cast<std::uint8_t> (std::clamp (*value, 0, 127)));
    return true;
}

bool addPitchBend (const juce::var& entry, const CandidateContext& context, MidiBufferBuilder& clip)
{
    const auto& k = keys();
    const auto [valueValue, channelValue, tickValue, startValue] =
        membersOf<4> (entry, { &k.value, &k.channel, &k.tick, &k.startTick });

    if (! isPresent (valueValue))
        return false;

    // Accepted from -65536 to 65536, then clamped to the 14-bit bend range.
    const auto value = detail::boundedIntValue (valueValue, 0, -65536, 65536);
    const auto channel = eventChannel (channelValue);
    const auto tick = eventTick (tickValue, startValue, context.ticksPerQuarter);

    if (! value || ! channel || ! tick)
        return false;

    const auto bend = std::clamp (*value, 0, 16383);
    // Split into 7-bit bytes, low byte first: 8192 gives 0x00 and 0x40, and 16383 gives 0x7f and
    // 0x7f.
    clip.addShort (*tick, statusByte (0xe0, *channel), static_cast<std::uint8_t> (bend & 0x7f),
                   static_cast<std::uint8_t> ((bend >> 7) & 0x7f));
    return true;
}

template <typename AddEvent>
bool addEach (const juce::Array<juce::var>& entries, AddEvent&& addEvent)
{
    // std::all_of stops at the first entry that fails; events added before it stay in the builder,
    // but the caller then discards the whole clip.
    return std::all_of (entries.begin(), entries.end(), addEvent);
}

std::optional<std::vector<MidiArticulationEvent>> readArticulations (const juce::Array<juce::var>& entries,
                                                                     int ticksPerQuarter)
{
    std::vector<MidiArticulationEvent> events;
    events.reserve (static_cast<std::size_t> (entries.size()));

    for (const auto& entry : entries)
    {
        auto event = detail::articulationFromVar (entry, ticksPerQuarter);
        if (! event)
            return std::nullopt;

        // A name that is empty after trimming drops the event silently instead of rejecting the
        // candidate.
        if (event->name.isNotEmpty())
            events.push_back (std::move (*event));
    }

    return events;
}

// The candidate's identity fields, read and checked before its events.
std::optional<MidiCandidate> candidateHeader (const juce::var& entry, const CandidateContext& context,
                                              const juce::String& documentRequestId, int seed,
                                              const AiGenerationRepairOptions& options)
{
    const auto& k = keys();
    const auto number = juce::String (context.position + 1);

    // Defaults are numbered from 1, so the entry at position 2 gets id ai-candidate-3; a field
    // that is present but not a string, or too long, rejects the entry.
    const auto id = detail::boundedStringProperty (entry, k.id, "ai-candidate-" + number, maxTextCharacters);
    const auto title = detail::boundedStringProperty (entry, k.title, standInCandidateTitle (context.position + 1), maxTextCharacters);
    const auto role = detail::boundedStringProperty (entry, k.role, "generated-midi", maxTextCharacters);
    const auto requestId = detail::boundedStringProperty (entry, k.requestId, documentRequestId, maxTextCharacters);

    if (! id || ! title || ! role || ! requestId)
        return std::nullopt;

    // A non-empty role from the options replaces the answer's role, though the answer's role must
    // still pass its check above.
    const auto forcedRole = options.role.trim();

    MidiCandidate candidate;
    candidate.id = *id;
    candidate.title = *title;
    candidate.role = forcedRole.isNotEmpty() ? forcedRole : *role;
    candidate.generation.requestId = requestId->trim();
    candidate.seed = seed;
    candidate.variantIndex = context.position;
    return candidate;
}

MidiRepairOptions clipRepairOptions (const AiGenerationRepairOptions& options, bool drumPart)
{
    MidiRepairOptions repair;
    // Drum parts are given the full 0..127 range instead of the options' note range.
    repair.lowestNote = drumPart ? 0 : options.lowestNote;
    repair.highestNote = drumPart ? 127 : options.highestNote;
    repair.minVelocity = options.minVelocity;
    repair.maxVelocity = options.maxVelocity;
    repair.minNoteLengthTicks = options.minNoteLengthTicks;
    return repair;
}

// The clip of one candidate: notes, then controller changes, then pitch bends,
// repaired. Nothing when any event is malformed, or when the cancel flag is
// set once the events are read.
std::optional<juce::MidiBuffer> candidateClip (const juce::var& entry, const juce::Array<juce::var>& notes,
                                               const CandidateContext& context,
                                               const AiGenerationRepairOptions& options,
                                               const std::atomic<bool>* cancelFlag)
{
    const auto& k = keys();
    const auto controllers = optionalBoundedArray (entry, k.cc, maxControllerEventsPerCandidate);
    const auto bends = optionalBoundedArray (entry, k.pitchBends, maxPitchBendsPerCandidate);

    if (! controllers || ! bends)
        return std::nullopt;

    // Capacity hint: two events per note, plus one per controller change and one per pitch bend.
    MidiBufferBuilder clip (static_cast<std::size_t> (2 * notes.size() + (*controllers)->size() + (*bends)->size()));

    // Events are added in the order notes, controllers, bends, and each later list is read only if
    // every earlier entry succeeded.
    const auto notesAdded = addEach (notes, [&] (const juce::var& note) { return addNote (note, context, options, clip); });
    const auto controllersAdded = notesAdded && addEach (**controllers, [&] (const juce::var& event)
                                                         { return addControllerChange (event, context, clip); });
    const auto bendsAdded = controllersAdded && addEach (**bends, [&] (const juce::var& event)
                                                         { return addPitchBend (event, context, clip); });
    // The cancel flag is checked after the events are written and before the repair.
    if (! bendsAdded || detail::isCancelled (cancelFlag))
        return std::nullopt;

    return repairMidiClip (clip.build(), clipRepairOptions (options, context.drumPart));
}

// kept: appended to the set; skipped: no notes, ignored; unusable: rejects the whole document.
enum class EntryOutcome
{
    kept,
    skipped,
    unusable
};

EntryOutcome readCandidate (const juce::var& entry, int position, const juce::String& documentRequestId, int seed,
                            const AiGenerationRepairOptions& options, MidiCandidateSet& set,
                            const std::atomic<bool>* cancelFlag)
{
    const auto& k = keys();

    if (! isJsonObject (entry))
        return EntryOutcome::unusable;

    // A missing, non-array or empty notes list skips the entry instead of failing the document.
    const auto* notes = detail::getProperty (entry, k.notes).getArray();
    if (notes == nullptr || notes->isEmpty())
        return EntryOutcome::skipped;

    // Too many notes, by contrast, makes the entry unusable.
    if (notes->size() > maxNotesPerCandidate)
        return EntryOutcome::unusable;

    CandidateContext context;
    context.position = position;

    auto candidate = candidateHeader (entry, context, documentRequestId, seed, options);
    // Absent means clipTicksPerQuarterNote; a value outside 1..38400, or one that is not an
    // integer, makes the entry unusable.
    const auto ticksPerQuarter = detail::boundedIntProperty (entry, k.ticksPerQuarter, clipTicksPerQuarterNote, 1,
                                                             maxAnswerTicksPerQuarter);
    if (! candidate || ! ticksPerQuarter)
        return EntryOutcome::unusable;

    context.ticksPerQuarter = *ticksPerQuarter;
    // Detected from the final role, so a forced role from the options decides whether the part is
    // drums.
    context.drumPart = detail::isDrumCandidateRole (candidate->role);

    auto clip = candidateClip (entry, *notes, context, options, cancelFlag);
    // Read even when the clip failed; both must succeed.
    const auto articulationEntries = optionalBoundedArray (entry, k.articulations, maxArticulationsPerCandidate);
    if (! clip || ! articulationEntries)
        return EntryOutcome::unusable;

    auto articulations = readArticulations (**articulationEntries, context.ticksPerQuarter);
    if (! articulations)
        return EntryOutcome::unusable;

    candidate->midi = std::move (*clip);
    candidate->articulations = std::move (*articulations);
    set.candidates.push_back (std::move (*candidate));
    return EntryOutcome::kept;
}

int pitchClassOf (int pitch)
{
    // C++ % keeps the sign of the dividend, so -1 % 12 is -1, corrected here to 11.
    const auto pitchClass = pitch % 12;
    return pitchClass < 0 ? pitchClass + 12 : pitchClass;
}
} // namespace

namespace detail
{
// A void var when the value is not an object or lacks the member.
juce::var getProperty (const juce::var& object, const juce::Identifier& name)
{
    if (! isJsonObject (object))
        return {};

    return object.getDynamicObject()->getProperty (name);
}

// Example: "```json\n{...}\n```" becomes "{...}". Text that does not start with a fence is only
// trimmed.
juce::String stripMarkdownJsonFence (const juce::String& text)
{
    const auto trimmed = text.trim();

    if (! trimmed.startsWith ("```"))
        return trimmed;

    // A fence with no line break, such as "```{}```", is returned unchanged apart from trimming.
    const auto firstLineFeed = trimmed.indexOfChar ('\n');
    if (firstLineFeed < 0)
        return trimmed;

    auto body = trimmed.substring (firstLineFeed + 1).trim();

    // A missing closing fence is tolerated: the body after the opening line is returned as is.
    if (body.endsWith ("```"))
        body = body.dropLastCharacters (3).trim();

    return body;
}

// Null for a non-object or an absent member; otherwise the pointer refers into the object's own
// property storage.
const juce::var* propertyPointer (const juce::var& object, const juce::Identifier& name)
{
    if (! isJsonObject (object))
        return nullptr;

    return object.getDynamicObject()->getProperties().getVarPointer (name);
}

std::optional<juce::String> boundedStringProperty (const juce::var& object, const juce::Identifier& name,
                                                   const juce::String& fallback, int maxCharacters)
{
    return boundedStringValue (propertyPointer (object, name), fallback, maxCharacters);
}

std::optional<juce::String> boundedStringValue (const juce::var* member, const juce::String& fallback, int maxCharacters)
{
    static const juce::var absent;
    const auto& value = member != nullptr ? *member : absent;

    // An absent value takes the fallback, which must fit the limit too; lengths are counted in
    // characters, not bytes.
    if (value.isVoid())
        return fallback.length() <= maxCharacters ? std::optional (fallback) : std::nullopt;

    // Numbers and other non-strings are rejected rather than converted.
    if (! value.isString())
        return std::nullopt;

    auto text = value.toString();
    if (text.length() > maxCharacters)
        return std::nullopt;

    return text;
}

std::optional<int> boundedIntProperty (const juce::var& object, const juce::Identifier& name, int fallback,
                                       int minimum, int maximum)
{
    return boundedIntValue (propertyPointer (object, name), fallback, minimum, maximum);
}

std::optional<int> boundedIntValue (const juce::var* member, int fallback, int minimum, int maximum)
{
    static const juce::var absent;
    const auto& value = member != nullptr ? *member : absent;

    // The fallback is clamped into the range even if minimum and maximum are given in the wrong
    // order.
    if (value.isVoid())
        return std::clamp (fallback, std::min (minimum, maximum), std::max (minimum, maximum));

    // Strings are rejected even when they hold digits.
    if (! (value.isInt() || value.isInt64() || value.isDouble()))
        return std::nullopt;

    // A 64-bit integer far outside the 32-bit range may round on its way to a
    // double, but never back inside it.
    const auto number = value.isDouble() ? static_cast<double> (value)
                                         : static_cast<double> (static_cast<juce::int64> (value));

    // Out-of-range and fractional values are rejected, not clamped: 2.0 gives 2, while 2.5 gives
    // nothing.
    if (! std::isfinite (number) || number < minimum || number > maximum || number != std::trunc (number))
        return std::nullopt;

    return static_cast<int> (number);
}

std::optional<int> answerTicksToClipTicks (int value, int ticksPerQuarter)
{
    if (ticksPerQuarter < 1)
        return std::nullopt;

    // Computed in long double so value times clipTicksPerQuarterNote cannot overflow int. Example:
    // 240 ticks at ticksPerQuarter 120 are two quarters, so the result is 2 ×
    // clipTicksPerQuarterNote.
    const auto exact = static_cast<long double> (value) * clipTicksPerQuarterNote / static_cast<long double> (ticksPerQuarter);

    if (! std::isfinite (exact) || exact < 0.0L || exact > static_cast<long double> (maxTick))
        return std::nullopt;

    // roundl rounds halves away from zero.
    return static_cast<int> (std::roundl (exact));
}

std::optional<MidiArticulationEvent> articulationFromVar (const juce::var& entry, int ticksPerQuarter)
{
    const auto& k = keys();

    if (! isJsonObject (entry))
        return std::nullopt;

    const auto [nameValue, articulationValue, tickValue, startValue, durationValue, channelValue] =
        membersOf<6> (entry, { &k.name, &k.articulation, &k.tick, &k.startTick, &k.durationTicks, &k.channel });

    // name wins whenever it is present, and then it must be a string; articulation is used only as
    // the fallback name.
    const auto hasName = isPresent (nameValue);
    if (! hasName && ! isPresent (articulationValue))
        return std::nullopt;

    // Only a string stands in for a missing name: the text form of an object
    // or an array would differ between two readings of one answer.
    if (! hasName && ! articulationValue->isString())
        return std::nullopt;

    const auto tick = eventTick (tickValue, startValue, ticksPerQuarter);
    // An absent duration means 0; it is rescaled like the tick.
    const auto durationTicks = boundedIntValue (durationValue, 0, 0, maxTick);
    const auto channel = eventChannel (channelValue);
    const auto name = boundedStringValue (nameValue, hasName ? juce::String() : articulationValue->toString(),
                                          maxArticulationNameCharacters);

    if (! tick || ! durationTicks || ! channel || ! name)
        return std::nullopt;

    const auto duration = answerTicksToClipTicks (*durationTicks, ticksPerQuarter);
    if (! duration)
        return std::nullopt;

    // The name is trimmed and may end up empty, which readArticulations then drops.
    return MidiArticulationEvent { *tick, *duration, name->trim(), *channel };
}

// Substring tests; the Latin words match in any letter case.
bool isDrumCandidateRole (const juce::String& role)
{
    static const auto drumCharacter = utf8 ("鼓");
    return role.containsIgnoreCase ("drum") || role.containsIgnoreCase ("percussion") || role.contains (drumCharacter);
}

int snapPitchToAllowedPitchClass (int pitch, const AiGenerationRepairOptions& options)
{
    // The range is normalised first: lowest 70 and highest 50 behave as 50..70, and both ends are
    // held to 0..127.
    const auto low = std::clamp (std::min (options.lowestNote, options.highestNote), 0, 127);
    const auto high = std::clamp (std::max (options.lowestNote, options.highestNote), 0, 127);
    const auto clamped = std::clamp (pitch, low, high);

    if (options.allowedPitchClasses.empty())
        return clamped;

    std::array<bool, 12> allowed {};
    // Allowed classes are reduced modulo 12, so 13 allows class 1 and -1 allows class 11. With
    // range 0..127 and classes 0, 2, 4, 5, 7, 9, 11, pitch 61 is not allowed, 60 is tried before
    // 62 and is returned.
    for (const auto pitchClass : options.allowedPitchClasses)
        allowed[static_cast<std::size_t> (pitchClassOf (pitchClass))] = true;

    // Walking outwards, the lower pitch is tried first at each distance.
    for (int distance = 0; distance <= high - low; ++distance)
        for (const auto candidate : { clamped - distance, clamped + distance })
            if (candidate >= low && candidate <= high && allowed[static_cast<std::size_t> (pitchClassOf (candidate))])
                return candidate;

    // Reached only when no pitch in low..high has an allowed class, for example range 60..61 with
    // only class 4 allowed.
    return clamped;
}
} // namespace detail

std::optional<MidiCandidateSet> candidateSetFromParsedAiObject (const juce::var& document,
                                                                const AiGenerationRepairOptions& options)
{
    // Public form without a cancel flag.
    return detail::candidateSetFromParsedAiObject (document, options, nullptr);
}

namespace detail
{
std::optional<MidiCandidateSet> candidateSetFromParsedAiObject (const juce::var& document,
                                                                const AiGenerationRepairOptions& options,
                                                                const std::atomic<bool>* cancelFlag)
{
    const auto& k = keys();

    if (! isJsonObject (document))
        return std::nullopt;

    const auto* entries = detail::getProperty (document, k.candidates).getArray();
    const auto requestId = detail::boundedStringProperty (document, k.requestId, {}, maxTextCharacters);
    // Absent means 0; any int is accepted, but a fraction or a value outside int rejects the
    // document.
    const auto seed = detail::boundedIntProperty (document, k.seed, 0, std::numeric_limits<int>::min(), maxTick);

    // An absent requestId defaults to empty; a non-string or over-long one, a missing or empty
    // list, or more than eight entries rejects the document.
    if (entries == nullptr || entries->isEmpty() || entries->size() > maxCandidates || ! requestId || ! seed)
        return std::nullopt;

    MidiCandidateSet set;
    set.candidates.reserve (static_cast<std::size_t> (entries->size()));

    // The flag is polled before each entry. Skipped entries still use up their position, so after
    // a skipped first entry the next kept one gets variantIndex 1 and default id ai-candidate-2.
    for (int position = 0; position < entries->size(); ++position)
        if (detail::isCancelled (cancelFlag)
            || readCandidate (entries->getReference (position), position, *requestId, *seed, options, set, cancelFlag)
                   == EntryOutcome::unusable)
            return std::nullopt;

    // Every entry was skipped, so there is nothing to offer.
    if (set.candidates.empty())
        return std::nullopt;

    // The first kept candidate starts out selected.
    set.selectedIndex = 0;
    return set;
}
} // namespace detail
} // namespace tavo::melody
