#pragma once

#include "melody/midi/MidiCandidate.h"
#include "melody/midi/MidiFileImport.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string_view>
#include <vector>

// The provenance a MIDI file carries in text events: the generation metadata
// with the candidate seed and variant index, and the articulation markers.
namespace tavo::melody::detail
{
// Whether any generation field is worth writing.
bool hasGenerationMetadata (const MidiGenerationMetadata& metadata);

// The text event of a candidate's generation metadata, seed and variant index.
juce::String generationMetadataText (const MidiCandidate& candidate);

// The text event of one articulation marker.
juce::String articulationText (const MidiArticulationEvent& articulation);

// Collects the metadata a file's text events carry, in the order they are read.
class FileMetadataReader
{
public:
    void offer (std::string_view text, int clipTick);
    void moveInto (MidiFileImportResult& result);

private:
    void readGeneration (std::string_view payload);
    void readArticulationJson (std::string_view payload, int clipTick);
    void readOlderArticulation (std::string_view wholeText, int clipTick);

    std::optional<MidiGenerationMetadata> generation;
    std::optional<int> candidateSeed;
    std::optional<int> variantIndex;
    std::vector<MidiArticulationEvent> articulations;
};
} // namespace tavo::melody::detail
