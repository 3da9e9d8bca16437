#!/usr/bin/python3
"""Writes a small two-track MIDI file with python3-mido, reads it back with
mido and prints the clip summary that the request builder should make of it,
as one JSON object in the clip-object form of the request.

The file holds a note closed by a note-on of velocity 0, a drum part on
channel 10 (sketched, but not among the pitch classes), 70 notes in all
(more than the 64 sketched) and 40 controller events (more than the 32
sketched). No two events share a tick, so
the merged order does not depend on the reader. The summary is computed by
golden/make_building_golden.py for a generated candidate with the role
"melody"; the content fingerprint is left empty (it hashes the buffer the
importer builds, meta events included).

Run: /usr/bin/python3 summarize_midi_file_with_mido.py OUTPUT.mid
"""

import json
import os
import sys

import mido

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "golden"))
import make_building_golden as bg  # noqa: E402

PPQ = 960


def timed_track(events):
    """events: (absolute tick, mido message) -> a track with delta times."""
    track = mido.MidiTrack()
    last = 0
    for tick, message in sorted(events, key=lambda e: e[0]):
        track.append(message.copy(time=tick - last))
        last = tick
    track.append(mido.MetaMessage("end_of_track", time=0))
    return track


def write_file(path):
    conductor = [(0, mido.MetaMessage("set_tempo", tempo=500000)),
                 (0, mido.MetaMessage("track_name", name="summary fixture"))]

    lead = []
    # Two D4s, the second closed by a note-on of velocity 0. (Overlapping
    # notes of one key do not survive a file: the reader closes the first
    # where the second starts.)
    lead += [(0, mido.Message("note_on", channel=0, note=62, velocity=100)),
             (480, mido.Message("note_off", channel=0, note=62, velocity=0)),
             (960, mido.Message("note_on", channel=0, note=62, velocity=80)),
             (1440, mido.Message("note_on", channel=0, note=62, velocity=0))]
    for i in range(6):  # closed hi-hats on channel 10
        start = 2 + i * 320
        lead += [(start, mido.Message("note_on", channel=9, note=42, velocity=90)),
                 (start + 100, mido.Message("note_off", channel=9, note=42, velocity=0))]

    part = []
    for i in range(62):
        start = 2000 + i * 240
        note = (41, 43, 45, 47, 48, 50, 52, 53)[i % 8]  # no F#: pitch class 6 comes from the drums only
        part += [(start, mido.Message("note_on", channel=1, note=note, velocity=40 + i)),
                 (start + 200, mido.Message("note_off", channel=1, note=note, velocity=0))]
    for i in range(40):
        part.append((2001 + i * 97, mido.Message("control_change", channel=1, control=11, value=i * 3)))
    for i, pitch in enumerate((0, 4096, 16383)):
        part.append((2003 + i * 1000, mido.Message("pitchwheel", channel=1, pitch=pitch - 8192)))

    midi = mido.MidiFile(type=1, ticks_per_beat=PPQ)
    midi.tracks.extend([timed_track(conductor), timed_track(lead), timed_track(part)])
    midi.save(path)


def read_events(path):
    midi = mido.MidiFile(path)
    assert midi.ticks_per_beat == PPQ
    events = []
    for track in midi.tracks:
        tick = 0
        for message in track:
            tick += message.time
            if not message.is_meta:
                events.append((tick, message.bytes()))
    return sorted(events, key=lambda e: e[0])


def main():
    path = sys.argv[1]
    write_file(path)

    clip = bg.Clip("file", "file-clip", "melody")
    for tick, data in read_events(path):
        clip.add(tick, *data)
    summary = bg.summarize(clip, 4, 4, 8)
    summary["contentFingerprint"] = ""
    json.dump(summary, sys.stdout, ensure_ascii=True)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
