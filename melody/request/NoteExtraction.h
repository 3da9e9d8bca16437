#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// Shared by the role and chord inferences: reading channel messages out of a
// clip and pairing note-ons with note-offs. Clip positions are ticks.
namespace tavo::melody::detail
{
// One paired note of a pitched channel.
struct NoteEvent
{
    int pitch = 0;
    int startTick = 0;
    int endTick = 0; // at least startTick + 1
};

// A channel voice message's status byte and channel number 1 to 16; both 0
// for anything else (system, meta, or an event too short for its status).
struct ChannelMessage
{
    int statusType = 0; // 0x80, 0x90 ... 0xE0
    int channel = 0;
    int key = 0;
    int velocity = 0;

    bool isSoundingNoteOn() const noexcept { return statusType == 0x90 && velocity > 0; }
    bool isNoteOff() const noexcept { return statusType == 0x80 || (statusType == 0x90 && velocity == 0); }
    bool isDrumChannel() const noexcept { return channel == 10; }
};

ChannelMessage readChannelMessage (const juce::MidiMessageMetadata& event) noexcept;

// Pairs note-ons and note-offs per channel and key, last in first out, leaving
// channel 10 out. Notes come in the order of their note-offs; a note-off with
// nothing open is ignored, and note-ons still open at the end give no note.
std::vector<NoteEvent> extractPitchedNotes (const juce::MidiBuffer& clip);

// Orders notes by start tick only (unstable: equal starts keep no order).
void sortNotesByStart (std::vector<NoteEvent>& notes);
} // namespace tavo::melody::detail
