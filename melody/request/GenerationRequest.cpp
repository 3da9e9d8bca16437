#include "melody/request/GenerationRequest.h"

#include "melody/common/JsonText.h"

#include <random>

namespace tavo::melody
{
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

juce::var intVectorToVar (const std::vector<int>& values)
{
    juce::Array<juce::var> array;
    array.ensureStorageAllocated ((int) values.size());
    for (auto value : values)
        array.add (value);
    return juce::var (std::move (array));
}

juce::var stringArrayToVar (const juce::StringArray& strings)
{
    juce::Array<juce::var> array;
    array.ensureStorageAllocated (strings.size());
    for (const auto& text : strings)
        array.add (text);
    return juce::var (std::move (array));
}

template <typename Entry, typename ToObject>
juce::var sketchToVar (const std::vector<Entry>& entries, ToObject toObject)
{
    juce::Array<juce::var> array;
    array.ensureStorageAllocated ((int) entries.size());
    for (const auto& entry : entries)
    {
        auto* object = new Object();
        toObject (*object, entry);
        array.add (juce::var (object));
    }
    return juce::var (std::move (array));
}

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

juce::var inputClipToVar (const InputClipSummary& clip)
{
    auto* object = new Object();
    juce::var result (object);
    object->setProperty ("id", clip.id);
    object->setProperty ("contentFingerprint", clip.contentFingerprint);
    object->setProperty ("role", clip.role);
    object->setProperty ("sourceRole", clip.sourceRole);
    object->setProperty ("bars", clip.bars);
    object->setProperty ("source", clip.source);
    object->setProperty ("noteCount", clip.noteCount);
    object->setProperty ("controllerEvents", clip.controllerEvents);
    object->setProperty ("pitchBendEvents", clip.pitchBendEvents);
    object->setProperty ("articulationEvents", clip.articulationEvents);
    object->setProperty ("startTick", clip.startTick);
    object->setProperty ("endTick", clip.endTick);
    object->setProperty ("durationTicks", clip.durationTicks);
    object->setProperty ("minNote", clip.minNote);
    object->setProperty ("maxNote", clip.maxNote);
    object->setProperty ("pitchClasses", intVectorToVar (clip.pitchClasses));
    object->setProperty ("noteSketch", sketchToVar (clip.noteSketch, setNote));
    object->setProperty ("controllerSketch", sketchToVar (clip.controllerSketch, setController));
    object->setProperty ("pitchBendSketch", sketchToVar (clip.pitchBendSketch, setPitchBend));
    object->setProperty ("articulationSketch", sketchToVar (clip.articulationSketch, setArticulation));
    object->setProperty ("noteSketchTruncated", clip.noteSketchTruncated);
    object->setProperty ("expressionSketchTruncated", clip.expressionSketchTruncated);
    return result;
}

juce::var hostContextToVar (const HostContext& host)
{
    auto* object = new Object();
    juce::var result (object);
    object->setProperty ("bpm", host.bpm);
    object->setProperty ("timeSigNumerator", host.timeSigNumerator);
    object->setProperty ("timeSigDenominator", host.timeSigDenominator);
    object->setProperty ("loopBars", host.loopBars);
    object->setProperty ("playheadBars", host.playheadBars);
    object->setProperty ("projectKeyAvailable", host.projectKeyAvailable);
    object->setProperty ("projectKeyRoot", host.projectKeyRoot);
    object->setProperty ("projectScale", host.projectScale);
    object->setProperty ("projectKeySource", host.projectKeySource);
    return result;
}

juce::var musicContextToVar (const MusicContext& music)
{
    auto* object = new Object();
    juce::var result (object);
    object->setProperty ("keyRoot", music.keyRoot);
    object->setProperty ("scale", music.scale);
    object->setProperty ("source", music.source);
    object->setProperty ("keySource", music.keySource);
    object->setProperty ("allowedPitchClasses", intVectorToVar (music.allowedPitchClasses));
    object->setProperty ("chordProgression", music.chordProgression);
    return result;
}

juce::var userIntentToVar (const UserIntent& intent)
{
    auto* object = new Object();
    juce::var result (object);
    object->setProperty ("styles", stringArrayToVar (intent.styles));
    object->setProperty ("emotions", stringArrayToVar (intent.emotions));
    object->setProperty ("role", intent.role);
    object->setProperty ("instrument", intent.instrument);
    object->setProperty ("density", intent.density);
    object->setProperty ("groove", intent.groove);
    object->setProperty ("complexity", intent.complexity);
    object->setProperty ("variationAmount", intent.variationAmount);
    object->setProperty ("prompt", intent.prompt);
    return result;
}

juce::var outputSpecToVar (const OutputSpec& output)
{
    auto* object = new Object();
    juce::var result (object);
    object->setProperty ("bars", output.bars);
    object->setProperty ("candidates", output.candidates);
    object->setProperty ("format", output.format);
    return result;
}

juce::var inputClipsToVar (const std::vector<InputClipSummary>& clips)
{
    juce::Array<juce::var> array;
    array.ensureStorageAllocated ((int) clips.size());
    for (const auto& clip : clips)
        array.add (inputClipToVar (clip));
    return juce::var (std::move (array));
}
} // namespace

juce::var toVar (const GenerationRequest& request)
{
    auto* object = new Object();
    juce::var result (object);
    object->setProperty ("schemaVersion", request.schemaVersion);
    object->setProperty ("requestId", request.requestId);
    object->setProperty ("seed", request.seed);
    object->setProperty ("operation", request.operation);
    object->setProperty ("hostContext", hostContextToVar (request.hostContext));
    object->setProperty ("musicContext", musicContextToVar (request.musicContext));
    object->setProperty ("userIntent", userIntentToVar (request.userIntent));
    object->setProperty ("inputClips", inputClipsToVar (request.inputClips));
    object->setProperty ("outputSpec", outputSpecToVar (request.outputSpec));
    return result;
}

juce::String toJsonTextForm (const GenerationRequest& request)
{
    return toJsonText (toVar (request));
}
} // namespace tavo::melody
