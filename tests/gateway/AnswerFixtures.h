#pragma once

// Builders of model answers for the answer reader and answer handling tests
// and benchmarks: candidates documents and chat-completions envelopes as
// juce::var trees, written out as compact JSON.
#include "melody/common/JsonText.h"
#include "melody/request/GenerationRequest.h"

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace tavo::melody::test
{
using Members = std::initializer_list<std::pair<const char*, juce::var>>;

// A from-scratch melodic request of `bars` 4/4 bars at 960 per quarter; the
// fixture notes need one bar per 16 notes.
inline GenerationRequest leadRequest (int bars = 256)
{
    GenerationRequest request;
    request.requestId = "tavo-melody-1700000000123";
    request.seed = 8080;
    request.operation = "generate_from_scratch";
    request.userIntent.role = "lead";
    request.userIntent.instrument = "synth";
    request.outputSpec.bars = bars;
    return request;
}

inline juce::var jsonObject (Members members = {})
{
    auto* object = new juce::DynamicObject();
    juce::var result (object);
    for (const auto& [name, value] : members)
        object->setProperty (name, value);
    return result;
}

inline juce::var jsonArray (std::vector<juce::var> items = {})
{
    juce::Array<juce::var> array;
    for (auto& item : items)
        array.add (std::move (item));
    return juce::var (std::move (array));
}

inline juce::var& member (juce::var& object, const char* name)
{
    auto& properties = object.getDynamicObject()->getProperties();
    if (properties.getVarPointer (name) == nullptr)
        properties.set (name, juce::var());
    return *properties.getVarPointer (name);
}

inline juce::var& item (juce::var& array, int index)
{
    return array.getArray()->getReference (index);
}

inline juce::var answerNote (int pitch, int startTick, int durationTicks, int velocity)
{
    return jsonObject ({ { "pitch", pitch }, { "startTick", startTick }, { "durationTicks", durationTicks },
                         { "velocity", velocity } });
}

// `count` short melodic notes that fit one 4/4 bar per 16 notes at 960 per
// quarter, with varied pitches and velocities (so they pass the quality check
// of a melodic request without a key mask).
inline juce::var melodicNotes (int count, int firstPitch = 60)
{
    juce::Array<juce::var> notes;
    notes.ensureStorageAllocated (count);
    for (int i = 0; i < count; ++i)
        notes.add (answerNote (firstPitch + (i * 5) % 12, i * 240, 200, 60 + (i * 7) % 50));
    return juce::var (std::move (notes));
}

inline juce::var answerCandidate (juce::var notes, Members extra = {})
{
    auto candidate = jsonObject ({ { "notes", std::move (notes) } });
    for (const auto& [name, value] : extra)
        member (candidate, name) = value;
    return candidate;
}

inline juce::var candidatesDocument (std::vector<juce::var> candidates)
{
    return jsonObject ({ { "schemaVersion", 1 }, { "candidates", jsonArray (std::move (candidates)) } });
}

// A bare document with one candidate of four melodic notes.
inline juce::var smallDocument()
{
    return candidatesDocument ({ answerCandidate (melodicNotes (4)) });
}

inline juce::String compactJson (const juce::var& value)
{
    return toJsonText (value, { JsonSpacing::none });
}

// A chat-completions envelope around a model output text.
inline juce::var chatEnvelope (const juce::String& content)
{
    auto message = jsonObject ({ { "role", "assistant" }, { "content", content } });
    auto usage = jsonObject ({ { "prompt_tokens", 1200 }, { "completion_tokens", 3400 }, { "total_tokens", 4600 } });
    return jsonObject ({ { "id", "chatcmpl-42" },
                         { "model", "provider-model-7" },
                         { "choices", jsonArray ({ jsonObject ({ { "index", 0 }, { "message", message } }) }) },
                         { "usage", usage } });
}

// Text nested `depth` arrays deep.
inline juce::String nestedArrays (int depth)
{
    std::string text (static_cast<std::size_t> (depth), '[');
    text.append (static_cast<std::size_t> (depth), ']');
    return juce::String (text);
}

// `count` distinct keys in objects of at most `keysPerObject` members, as a
// "candidates" array; the key names are scattered so that each new one lands
// in the middle of a sorted list.
inline juce::String manyKeys (int count, int keysPerObject)
{
    std::string text = "{\"candidates\":[{";
    for (int i = 0; i < count; ++i)
    {
        if (i > 0)
            text += i % keysPerObject == 0 ? "},{" : ",";
        text += "\"k" + std::to_string ((static_cast<unsigned> (i) * 2654435761u) % 1000000007u) + "\":0";
    }
    return juce::String (text + "}]}");
}

// One object with `count` distinct keys.
inline juce::String wideObject (int count)
{
    return manyKeys (count, count);
}
} // namespace tavo::melody::test
