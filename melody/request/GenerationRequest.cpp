/*
 * Turns a GenerationRequest into a tree of juce::var objects and then into JSON text, and draws
 * the seed a new request starts with. Each nested struct becomes its own DynamicObject through
 * makeObject, whose fill callback sets the properties in the order they are written, so the JSON
 * key order follows the order of the setProperty calls. Lists of clips and sketch entries go
 * through arrayOf, which converts each item in order, and sketchToVar pairs arrayOf with a
 * per-entry setter such as setNote. toJsonTextForm only serialises what toVar builds, so a key
 * added or moved in toVar changes the text form.
 */
#include "melody/request/GenerationRequest.h"

#include "melody/common/JsonText.h"
#include "melody/common/VarArrays.h"

#include <iterator>
#include <random>

namespace tavo::melody
{
// Each thread's generator is seeded once from std::random_device, the first time that thread calls
// here. Later calls on the same thread continue that thread's sequence.
int drawArbitraryRequestSeed()
{
    // One generator per thread: juce::Random::getSystemRandom() is a single
    // unsynchronised object, and requests are built on several threads.
    thread_local std::mt19937 generator { std::random_device {}() };
    std::uniform_int_distribution<int> distribution (0, 2147483646);
    return distribution (generator);
}

namespace
{
using Object = juce::DynamicObject;

// A new object var, its members set by `fill` in key order.
template <typename Fill>
juce::var makeObject (Fill fill)
{
    // The var takes its reference to the new object before fill runs. If fill throws, the object
    // is released with the var rather than left behind.
    auto* object = new Object();
    juce::var result (object);
    fill (*object);
    return result;
}

// An array var with one element per item, converted in order.
template <typename Items, typename Convert>
juce::var arrayOf (const Items& items, Convert convert)
{
    // Storage is reserved once for all items, and the finished array is moved into the var.
    juce::Array<juce::var> array;
    array.ensureStorageAllocated ((int) std::size (items));
    for (const auto& item : items)
        array.add (convert (item));
    return juce::var (std::move (array));
}

// Each entry becomes a fresh object whose keys are chosen entirely by setMembers. An empty vector
// still yields an array var with no elements.
template <typename Entry, typename SetMembers>
juce::var sketchToVar (const std::vector<Entry>& entries, SetMembers setMembers)
{
    return arrayOf (entries, [&] (const Entry& entry)
                    { return makeObject ([&] (Object& object) { setMembers (object, entry); }); });
}

// Values are written as stored, with no range check. Channel, for example, is expected to be 1 to
// 16 but is not clamped here.
void setNote (Object& object, const InputClipNote& note)
{
    object.setProperty ("pitch", note.pitch);
    object.setProperty ("startTick", note.startTick);
    object.setProperty ("durationTicks", note.durationTicks);
    object.setProperty ("velocity", note.velocity);
    object.setProperty ("channel", note.channel);
}

void setController (Object& object, const InputClipControllerEvent& event)
{
    object.setProperty ("controller", event.controller);
    object.setProperty ("tick", event.tick);
    object.setProperty ("value", event.value);
    object.setProperty ("channel", event.channel);
}

void setPitchBend (Object& object, const InputClipPitchBendEvent& event)
{
    object.setProperty ("tick", event.tick);
    object.setProperty ("value", event.value);
    object.setProperty ("channel", event.channel);
}

void setArticulation (Object& object, const InputClipArticulationEvent& event)
{
    object.setProperty ("tick", event.tick);
    object.setProperty ("durationTicks", event.durationTicks);
    object.setProperty ("name", event.name);
    object.setProperty ("channel", event.channel);
}

// noteCount and the event counts come from their own fields, not from the lengths of the sketch
// vectors. A truncated sketch therefore still reports the clip's full counts beside its shorter
// list.
juce::var inputClipToVar (const InputClipSummary& clip)
{
    return makeObject ([&] (Object& object)
    {
        object.setProperty ("id", clip.id);
        object.setProperty ("contentFingerprint", clip.contentFingerprint);
        object.setProperty ("role", clip.role);
        object.setProperty ("sourceRole", clip.sourceRole);
        object.setProperty ("bars", clip.bars);
        object.setProperty ("source", clip.source);
        object.setProperty ("noteCount", clip.noteCount);
        object.setProperty ("controllerEvents", clip.controllerEvents);
        object.setProperty ("pitchBendEvents", clip.pitchBendEvents);
        object.setProperty ("articulationEvents", clip.articulationEvents);
        object.setProperty ("startTick", clip.startTick);
        object.setProperty ("endTick", clip.endTick);
        object.setProperty ("durationTicks", clip.durationTicks);
        object.setProperty ("minNote", clip.minNote);
        object.setProperty ("maxNote", clip.maxNote);
        object.setProperty ("pitchClasses", intVectorToVar (clip.pitchClasses));
        object.setProperty ("noteSketch", sketchToVar (clip.noteSketch, setNote));
        object.setProperty ("controllerSketch", sketchToVar (clip.controllerSketch, setController));
        object.setProperty ("pitchBendSketch", sketchToVar (clip.pitchBendSketch, setPitchBend));
        object.setProperty ("articulationSketch", sketchToVar (clip.articulationSketch, setArticulation));
        object.setProperty ("noteSketchTruncated", clip.noteSketchTruncated);
        object.setProperty ("expressionSketchTruncated", clip.expressionSketchTruncated);
    });
}

juce::var hostContextToVar (const HostContext& host)
{
    return makeObject ([&] (Object& object)
    {
        object.setProperty ("bpm", host.bpm);
        object.setProperty ("timeSigNumerator", host.timeSigNumerator);
        object.setProperty ("timeSigDenominator", host.timeSigDenominator);
        object.setProperty ("loopBars", host.loopBars);
        object.setProperty ("playheadBars", host.playheadBars);
        object.setProperty ("projectKeyAvailable", host.projectKeyAvailable);
        object.setProperty ("projectKeyRoot", host.projectKeyRoot);
        object.setProperty ("projectScale", host.projectScale);
        object.setProperty ("projectKeySource", host.projectKeySource);
    });
}

juce::var musicContextToVar (const MusicContext& music)
{
    return makeObject ([&] (Object& object)
    {
        object.setProperty ("keyRoot", music.keyRoot);
        object.setProperty ("scale", music.scale);
        object.setProperty ("source", music.source);
        object.setProperty ("keySource", music.keySource);
        object.setProperty ("allowedPitchClasses", intVectorToVar (music.allowedPitchClasses));
        object.setProperty ("chordProgression", music.chordProgression);
    });
}

juce::var userIntentToVar (const UserIntent& intent)
{
    return makeObject ([&] (Object& object)
    {
        object.setProperty ("styles", stringArrayToVar (intent.styles));
        object.setProperty ("emotions", stringArrayToVar (intent.emotions));
        object.setProperty ("role", intent.role);
        object.setProperty ("instrument", intent.instrument);
        object.setProperty ("density", intent.density);
        object.setProperty ("groove", intent.groove);
        object.setProperty ("complexity", intent.complexity);
        object.setProperty ("variationAmount", intent.variationAmount);
        object.setProperty ("prompt", intent.prompt);
    });
}

juce::var outputSpecToVar (const OutputSpec& output)
{
    return makeObject ([&] (Object& object)
    {
        object.setProperty ("bars", output.bars);
        object.setProperty ("candidates", output.candidates);
        object.setProperty ("format", output.format);
    });
}

} // namespace

// Each section is built by its own helper, and inputClips goes through arrayOf, so a request with
// no clips gives an empty array. The seed is written as the request holds it, including the
// default drawn at construction.
juce::var toVar (const GenerationRequest& request)
{
    return makeObject ([&] (Object& object)
    {
        object.setProperty ("schemaVersion", request.schemaVersion);
        object.setProperty ("requestId", request.requestId);
        object.setProperty ("seed", request.seed);
        object.setProperty ("operation", request.operation);
        object.setProperty ("hostContext", hostContextToVar (request.hostContext));
        object.setProperty ("musicContext", musicContextToVar (request.musicContext));
        object.setProperty ("userIntent", userIntentToVar (request.userIntent));
        object.setProperty ("inputClips", arrayOf (request.inputClips, inputClipToVar));
        object.setProperty ("outputSpec", outputSpecToVar (request.outputSpec));
    });
}

// A fresh var tree is built on every call; nothing is cached between calls.
juce::String toJsonTextForm (const GenerationRequest& request)
{
    return toJsonText (toVar (request));
}
} // namespace tavo::melody
