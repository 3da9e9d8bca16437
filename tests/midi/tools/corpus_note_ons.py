#!/usr/bin/python3
"""Note-ons of MIDI files as an importer should see them, computed with
python3-mido: every track's note-ons with a velocity above 0, at their
absolute file tick rescaled to 960 ticks per quarter note (exact value rounded
to the nearest integer, halves to the even neighbour), all tracks merged, then
moved so that the earliest note-on is at tick 0.

Prints one line per file:
  path|note-on count|tick:channel:note:velocity,... (sorted)

Run: /usr/bin/python3 corpus_note_ons.py FILE...
"""

import sys
from fractions import Fraction

import mido


def note_ons(path):
    midi = mido.MidiFile(path)
    notes = []
    for track in midi.tracks:
        tick = 0
        for message in track:
            tick += message.time
            if message.type == "note_on" and message.velocity > 0:
                # round() of a Fraction rounds halves to even.
                clip_tick = round(Fraction(tick * 960, midi.ticks_per_beat))
                notes.append((clip_tick, message.channel, message.note, message.velocity))
    if notes:
        first = min(n[0] for n in notes)
        notes = [(t - first, c, n, v) for t, c, n, v in notes]
    return sorted(notes)


def main():
    for path in sys.argv[1:]:
        notes = note_ons(path)
        print("%s|%d|%s" % (path, len(notes), ",".join("%d:%d:%d:%d" % n for n in notes)))


if __name__ == "__main__":
    main()
