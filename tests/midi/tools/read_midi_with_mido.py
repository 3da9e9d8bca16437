#!/usr/bin/python3
"""Reads a MIDI file with python3-mido (texts decoded as UTF-8) and prints it
as one JSON object:

  {"type": 1, "tracks": 1, "ticksPerBeat": 960,
   "events": [[track, absoluteTick, "kind", values...], ...],
   "texts": [[track, absoluteTick, "text"], ...],
   "jsonKeys": [[key, ...] for each text holding "<prefix>: {...}"]}

kinds: note_on [channel, note, velocity], note_off [channel, note, velocity],
control_change [channel, control, value], pitchwheel [channel, value 0..16383],
aftertouch [channel, value], polytouch [channel, note, value], and any other
message type with no values. Channels count from 0 as in the file.

Run: /usr/bin/python3 read_midi_with_mido.py FILE
"""

import json
import sys

import mido


def values(message):
    kind = message.type
    if kind in ("note_on", "note_off"):
        return [message.channel, message.note, message.velocity]
    if kind == "control_change":
        return [message.channel, message.control, message.value]
    if kind == "pitchwheel":
        return [message.channel, message.pitch + 8192]
    if kind == "aftertouch":
        return [message.channel, message.value]
    if kind == "polytouch":
        return [message.channel, message.note, message.value]
    return []


def json_keys(text):
    start = text.find("{")
    if start < 0:
        return None
    pairs = json.loads(text[start:], object_pairs_hook=lambda items: items)
    return [key for key, _ in pairs]


def main():
    midi = mido.MidiFile(sys.argv[1], charset="utf-8")
    events, texts, keys = [], [], []
    for number, track in enumerate(midi.tracks):
        tick = 0
        for message in track:
            tick += message.time
            if message.type == "text":
                texts.append([number, tick, message.text])
                found = json_keys(message.text)
                if found is not None:
                    keys.append(found)
            elif not message.is_meta:
                events.append([number, tick, message.type] + values(message))
    print(json.dumps({"type": midi.type, "tracks": len(midi.tracks), "ticksPerBeat": midi.ticks_per_beat,
                      "events": events, "texts": texts, "jsonKeys": keys}, ensure_ascii=True))


if __name__ == "__main__":
    main()
