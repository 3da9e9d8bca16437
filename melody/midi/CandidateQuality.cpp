/*
 * Checks each generated MIDI candidate against the request options and appends coded findings to a
 * report. validateAiCandidateSet builds one CheckContext per call: the trimmed lower-case
 * operation, the longest allowed end tick, and the pitch-class mask. It then runs checkCandidate
 * on each candidate in set order. checkCandidate rejects empty clips, checks length and the source
 * contract, and makes a single event pass (runEventPass) that records per-note drum and key
 * findings and gathers EventFacts. Role and operation checks then read those facts. The detail
 * helpers for role text and requested clip length are also called by the ranking code.
 */
#include "melody/midi/CandidateQuality.h"

#include "melody/common/Utf8.h"
#include "melody/midi/MidiClipMetrics.h"
#include "melody/midi/OperationContracts.h"
#include "melody/midi/detail/CandidateQualityDetail.h"
#include "melody/midi/detail/OperationContractsDetail.h"
#include "melody/request/Operations.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>

namespace tavo::melody
{
namespace
{
// MIDI has 16 channels, so the status byte's low nibble (0..15) always indexes the per-channel
// arrays in bounds.
constexpr int channelCount = 16;
// Centre of the 14-bit pitch-bend range 0..16383; a channel's last bend must equal this.
constexpr int centredPitchBend = 8192;

// Values fixed for one call of the check.
struct CheckContext
{
    // Held by reference, so the context must not outlive the options it was made from;
    // validateAiCandidateSet keeps both alive for the whole loop.
    const AiCandidateQualityOptions& options;
    juce::String operation;           // trimmed, lower case
    // The requested clip length from detail::requestedClipLengthTicks; a candidate whose endTick
    // exceeds it is flagged candidate_too_long.
    std::int64_t maxEndTick = 0;
    // Indexed by detail::pitchClassOf; a pitch class given more than once just sets the same slot
    // again.
    std::array<bool, 12> allowed {};  // key/scale mask by pitch class
    // Set as soon as any pitch class is listed; with an empty list the all-false mask is never
    // consulted, so no note is flagged.
    bool maskActive = false;
};

// The flags are not exclusive: "808 drums" is both bass and drum. The checks then let drum win,
// since bass_register requires a non-drum role.
struct RoleClasses
{
    bool drum = false;
    bool bass = false;
    bool pad = false;
};

// What the event pass learns about one candidate besides its per-note findings.
struct EventFacts
{
    // Counts every CC1 and CC11 event, including those at their resting value.
    int expressionEvents = 0;              // CC1 and CC11
    // Resting values are 0 for CC1 and 127 for CC11; once any event differs, this stays true.
    bool usableExpressionCurve = false;    // one of them off its resting value
    // The last bend value seen per channel; only the final one matters for the reset check.
    std::array<int, channelCount> lastBend {};
    // Marks channels that received any bend, so an unbent channel's zero in lastBend is not
    // reported.
    std::array<bool, channelCount> bent {};
    int drumHits = 0;
    bool drumAnchorLane = false;
    int pitchedNotes = 0;
    int firstPitchedVelocity = 0;
    // Starts true, so a single pitched note counts as flat; the flat_velocity check only fires
    // from six pitched notes.
    bool pitchedVelocitiesFlat = true;
};

CheckContext makeContext (const AiCandidateQualityOptions& options)
{
    // Aggregate initialisation fills options, operation and maxEndTick in declaration order; the
    // mask fields keep their defaults until the loop.
    CheckContext context { options, options.operation.trim().toLowerCase(), detail::requestedClipLengthTicks (options) };

    for (const auto pitchClass : options.allowedPitchClasses)
    {
        context.allowed[(size_t) detail::pitchClassOf (pitchClass)] = true;
        context.maskActive = true;
    }

    return context;
}

RoleClasses classifyRole (const juce::String& roleText)
{
    return { isDrumRole (roleText), detail::isBassRole (roleText), detail::isPadRole (roleText) };
}

// Drum hits are counted as anchors only for these notes; any other drum note, even one in range,
// leaves drumAnchorLane unchanged.
bool isAnchorDrumNote (int pitch) noexcept
{
    // Kick, side stick, snare, clap and the hi-hats.
    constexpr std::array<int, 9> anchors { 35, 36, 37, 38, 39, 40, 42, 44, 46 };
    return std::find (anchors.begin(), anchors.end(), pitch) != anchors.end();
}

void noteController (EventFacts& facts, int controller, int value)
{
    // Only CC1 and CC11 count; other controllers are ignored here, though they still count in
    // metrics.controllerEvents.
    if (controller != 1 && controller != 11)
        return;

    ++facts.expressionEvents;
    const auto restingValue = controller == 1 ? 0 : 127;
    // Sticky OR: for CC11 values 127, 127, 100 the flag turns true at the third event and stays
    // true.
    facts.usableExpressionCurve = facts.usableExpressionCurve || value != restingValue;
}

void noteDrumHit (AiCandidateQualityReport& report, int index, EventFacts& facts, int channelNibble, int pitch)
{
    // Low nibble 9 is channel 10 in 1-based numbering; each off-channel hit adds its own issue.
    if (channelNibble != 9)
        addIssue (report, index, "drum_channel", "drums must use MIDI channel 10");

    ++facts.drumHits;
    facts.drumAnchorLane = facts.drumAnchorLane || isAnchorDrumNote (pitch);

    // 35..81 is the General MIDI percussion key range; every out-of-range hit adds a separate
    // drum_pitch issue.
    if (pitch < 35 || pitch > 81)
        addIssue (report, index, "drum_pitch", "drums must use General MIDI drum note numbers");
}

void notePitchedNote (AiCandidateQualityReport& report, int index, const CheckContext& context,
                      EventFacts& facts, int pitch, int velocity)
{
    // The first pitched note fixes the reference velocity and each later note is compared only to
    // it. With velocities 90, 90, 100 the flag becomes false at the third note.
    if (facts.pitchedNotes == 0)
        facts.firstPitchedVelocity = velocity;
    else
        facts.pitchedVelocitiesFlat = facts.pitchedVelocitiesFlat && velocity == facts.firstPitchedVelocity;

    ++facts.pitchedNotes;

    // The key test runs only when a mask was given.
    if (context.maskActive && ! context.allowed[(size_t) detail::pitchClassOf (pitch)])
        addIssue (report, index, "pitch_class", "pitched note outside requested key/scale mask");
}

// One pass over the clip in buffer order; drum and key findings are made per note.
EventFacts runEventPass (AiCandidateQualityReport& report, int index, const CheckContext& context,
                         const juce::MidiBuffer& clip, const RoleClasses& role)
{
    EventFacts facts;

    // Walks events in buffer order, so lastBend ends with the bend that comes last in time on each
    // channel.
    for (const auto event : clip)
    {
        const auto status = detail::eventByte (event, 0);
        // High nibble is the message kind (0xb0 controller, 0xe0 pitch bend, 0x90 note-on); low
        // nibble is the channel.
        const auto kind = status & 0xf0;
        const auto channelNibble = status & 0x0f;
        const auto data1 = detail::eventByte (event, 1);
        const auto data2 = detail::eventByte (event, 2);

        if (kind == 0xb0)
        {
            noteController (facts, data1, data2);
        }
        else if (kind == 0xe0)
        {
            // Pitch bend is LSB in data1 and MSB in data2: data1 0 and data2 64 give 64 * 128 =
            // 8192, the centre.
            facts.lastBend[(size_t) channelNibble] = data2 * 128 + data1;
            facts.bent[(size_t) channelNibble] = true;
        }
        else if (kind == 0x90 && data2 > 0)
        {
            // A note-on with velocity 0 acts as a note-off and was skipped above. For a drum role
            // every remaining note-on goes to the drum checks and none to the key or velocity
            // checks.
            if (role.drum)
                noteDrumHit (report, index, facts, channelNibble, data1);
            else
                notePitchedNote (report, index, context, facts, data1, data2);
        }
    }

    return facts;
}

// Treats each run of adjacent notes with the same startTick as one chord. C4 with C5 gives a
// single pitch class and no harmony; C with E gives two and returns true.
bool hasSimultaneousHarmony (const QualityNotes& notes)
{
    size_t runStart = 0;

    while (runStart < notes.size())
    {
        std::set<int> pitchClasses;
        auto runEnd = runStart;

        for (; runEnd < notes.size() && notes[runEnd].startTick == notes[runStart].startTick; ++runEnd)
            pitchClasses.insert (detail::pitchClassOf (notes[runEnd].pitch));

        if (pitchClasses.size() >= 2)
            return true;

        runStart = runEnd;
    }

    return false;
}

void checkPadTexture (AiCandidateQualityReport& report, int index, const AiCandidateQualityOptions& options,
                      const QualityNotes& notes)
{
    if (notes.empty())
        return;

    // A note counts as long from half a quarter note, at least 1 tick: at 960 ticks per quarter,
    // 480.
    const auto longNoteTicks = std::max (1, options.ticksPerQuarter / 2);
    const auto longNotes = std::count_if (notes.begin(), notes.end(), [longNoteTicks] (const QualityNoteEvent& n)
                                          { return detail::durationOf (n) >= longNoteTicks; });
    const auto noteCount = (std::int64_t) notes.size();

    // Flags when fewer than half the notes are long: with 5 notes, 2 long gives 4 < 5 and is
    // flagged, while 3 long gives 6 and passes.
    if (2 * (std::int64_t) longNotes < noteCount)
        addIssue (report, index, "pad_articulation", "pad layer is dominated by short notes");

    if (maximumSimultaneousNotes (notes) < 2)
        addIssue (report, index, "pad_polyphony", "pad layer contains no sustained polyphony");

    // Allows 16 notes per bar with a floor of 16: 8 bars permit 128 notes, and 0 or negative bars
    // still permit 16.
    if (noteCount > std::max<std::int64_t> (16, 16 * (std::int64_t) options.bars))
        addIssue (report, index, "pad_density", "pad layer is too event-dense");
}

// Pitch-keeping rework may keep a flat source; humanizing velocity may not.
bool exemptFromFlatVelocity (const juce::String& operation)
{
    // Exempt only when operationPreservesSourcePitch accepts the operation and the text does not
    // contain humanize_velocity.
    return operationPreservesSourcePitch (operation) && ! operation.contains ("humanize_velocity");
}

void checkPitchBendsReturn (AiCandidateQualityReport& report, int index, const EventFacts& facts)
{
    for (int channel = 0; channel < channelCount; ++channel)
    {
        const auto value = facts.lastBend[(size_t) channel];
        // Channels never bent, or whose last bend is exactly centred, need nothing.
        if (! facts.bent[(size_t) channel] || value == centredPitchBend)
            continue;

        addIssue (report, index, "pitch_bend_reset",
                  "pitch bend channel " + juce::String (channel + 1) + " ends at " + juce::String (value)
                      + " instead of center 8192");
    }
}

void checkCandidate (AiCandidateQualityReport& report, int index, const CheckContext& context, const MidiCandidate& candidate)
{
    const auto& options = context.options;
    // Metrics, role and notes are computed before the empty check, so they exist even for a
    // candidate that returns early.
    const auto metrics = analyzeMidiClip (candidate.midi);
    const auto role = classifyRole (detail::qualityRoleText (options, candidate));
    const auto notes = extractQualityNotes (candidate.midi);
    const auto& op = context.operation;

    // An empty candidate gets only this issue; none of the later checks run for it.
    if (metrics.noteOns < 1)
    {
        addIssue (report, index, "candidate_empty", "candidate contains no note-on events");
        return;
    }

    if (metrics.endTick > context.maxEndTick)
        addIssue (report, index, "candidate_too_long",
                  "endTick=" + juce::String (metrics.endTick) + " maxEndTick=" + juce::String (context.maxEndTick));

    if (! operationContractSatisfied (notes, options))
        addIssue (report, index, "operation_contract",
                  "generated notes violate the source-preservation contract for " + options.operation);

    const auto facts = runEventPass (report, index, context, candidate.midi, role);

    // Needs no note below 60; a role that is also a drum role is skipped.
    if (role.bass && ! role.drum && metrics.minNote > 59)
        addIssue (report, index, "bass_register",
                  "bass role candidate has no notes below C4; minNote=" + juce::String (metrics.minNote));

    // Operation checks compare against context.operation, which is already trimmed and
    // lower-cased, so "Generate_Bass " matches.
    if (op == "generate_bass" && maximumSimultaneousNotes (notes) > 1)
        addIssue (report, index, "bass_polyphony", "bass layer must remain monophonic");

    if (op == "generate_chords" && ! hasSimultaneousHarmony (notes))
        addIssue (report, index, "chord_polyphony", "chord layer contains no simultaneous harmony");

    if (op == "generate_pad")
        checkPadTexture (report, index, options, notes);

    // Fewer than four drum hits are not required to include an anchor lane.
    if (role.drum && facts.drumHits >= 4 && ! facts.drumAnchorLane)
        addIssue (report, index, "drum_anchor_lane", "drum candidate has no kick, snare, clap, or hi-hat lane");

    // Flat velocity is judged only on pitched notes, from six upward, for non-drum and non-pad
    // roles whose operation is not exempt.
    if (facts.pitchedNotes >= 6 && facts.pitchedVelocitiesFlat && ! role.drum && ! role.pad && ! exemptFromFlatVelocity (op))
        addIssue (report, index, "flat_velocity",
                  "pitched candidate uses identical velocity across " + juce::String (facts.pitchedNotes) + " notes");

    // All three are required: a CC1/CC11 value off rest, more controller events than the source
    // had, and at least two CC1/CC11 events. A single CC1 at 64 therefore still fails.
    if (op == "add_cc_expression"
        && ! (facts.usableExpressionCurve && metrics.controllerEvents > options.sourceControllerEventCount
              && facts.expressionEvents >= 2))
        addIssue (report, index, "operation_effect", "CC expression operation added no usable CC1/CC11 curve");

    // The candidate must carry strictly more articulation entries than the source; an equal count
    // is flagged.
    if (op == "improve_articulation" && (std::int64_t) candidate.articulations.size() <= options.sourceArticulationEventCount)
        addIssue (report, index, "operation_effect", "articulation operation added no articulation metadata");

    // Runs for every non-empty candidate, whatever its role or operation.
    checkPitchBendsReturn (report, index, facts);
}
} // namespace

//==============================================================================
namespace detail
{
namespace
{
// Both factors are positive here.
std::int64_t saturatingProduct (std::int64_t a, std::int64_t b) noexcept
{
    std::int64_t product = 0;
    // The GCC/Clang overflow builtin stores the product and reports overflow; an overflowing
    // product is clamped to the int64 maximum instead of wrapping.
    return __builtin_mul_overflow (a, b, &product) ? std::numeric_limits<std::int64_t>::max() : product;
}
} // namespace

juce::String qualityRoleText (const AiCandidateQualityOptions& options, const MidiCandidate& candidate)
{
    // The request's targetRole wins over the candidate's own role; whitespace-only text is skipped
    // and the trimmed text is returned.
    for (const auto* role : { &options.targetRole, &candidate.role })
        if (role->trim().isNotEmpty())
            return role->trim();

    // Used when both are blank; the result may be empty, which matches none of the role tests.
    return options.fallbackRole.trim();
}

bool isBassRole (const juce::String& roleText)
{
    // Substring tests, so any role text containing "sub" or "808", such as "sub bass", counts as
    // bass.
    return roleText.containsIgnoreCase ("bass") || roleText.containsIgnoreCase ("808") || roleText.containsIgnoreCase ("sub")
        || roleText.contains (utf8 ("贝斯")) || roleText.contains (utf8 ("低音"));
}

bool isPadRole (const juce::String& roleText)
{
    return roleText.containsIgnoreCase ("pad") || roleText.contains (utf8 ("铺底"));
}

std::int64_t requestedClipLengthTicks (const AiCandidateQualityOptions& options)
{
    // Each input is clamped to at least 1, so zero or negative options still yield a positive
    // length.
    const auto ticksPerQuarter = std::max (1, options.ticksPerQuarter);
    const auto denominator = std::max (1, options.timeSigDenominator);
    const auto bars = std::max (1, options.bars);
    const auto numerator = std::max (1, options.timeSigNumerator);

    // nearbyint rounds halves to even in the default rounding mode.
    const auto ticksPerBeat = std::max<std::int64_t> (1, (std::int64_t) std::nearbyint (ticksPerQuarter * 4.0 / denominator));
    // numerator x bars x ticksPerBeat. In 4/4 with 8 bars at 960 ticks per quarter: 960 * 4 / 4 =
    // 960, and 4 * 8 * 960 = 30720. In 6/8: 480 per beat, so 6 * 8 * 480 = 23040.
    return saturatingProduct (saturatingProduct (numerator, bars), ticksPerBeat);
}
} // namespace detail

bool isDrumRole (const juce::String& roleText)
{
    return roleText.containsIgnoreCase ("drum") || roleText.containsIgnoreCase ("percussion") || roleText.contains (utf8 ("鼓"));
}

void addIssue (AiCandidateQualityReport& report, int candidateIndex, const juce::String& code, const juce::String& message)
{
    // Appends without merging, so repeated findings with the same code each stay in the report.
    report.issues.push_back ({ candidateIndex, code, message });
}

AiCandidateQualityReport validateAiCandidateSet (const MidiCandidateSet& set, const AiCandidateQualityOptions& options)
{
    AiCandidateQualityReport report;

    if (set.candidates.empty())
    {
        // A set-level finding, marked by index -1; nothing else is checked.
        addIssue (report, -1, "no_candidates", "candidate set is empty");
        return report;
    }

    const auto context = makeContext (options);

    for (size_t i = 0; i < set.candidates.size(); ++i)
        checkCandidate (report, (int) i, context, set.candidates[i]);

    return report;
}
} // namespace tavo::melody
