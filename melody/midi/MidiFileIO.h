#pragma once

#include "melody/midi/MidiFileExport.h"
#include "melody/midi/MidiFileImport.h"
#include "melody/midi/StoredMidiClip.h"

// Standard MIDI Files in and out of the system: the export, the import and the
// codec of clips stored inside other documents, and the prefixes of the text
// events that carry a clip's provenance.
namespace tavo::melody
{
// Text-event prefixes of the metadata a file carries (compared byte for byte).
inline constexpr char generationMetadataPrefix[] = "Tavo generation: ";
inline constexpr char articulationJsonMetadataPrefix[] = "Tavo articulation JSON: ";
inline constexpr char articulationMetadataPrefix[] = "Tavo articulation: ";   // older form, read but never written
} // namespace tavo::melody
