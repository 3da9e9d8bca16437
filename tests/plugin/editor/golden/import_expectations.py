#!/usr/bin/python3
"""What the workbench should report after importing a MIDI file, worked out
with python3-mido from the import rules alone (not from the C++ code):

  - all tracks merged at 960 ticks per quarter note (halves to even), events
    of equal ticks in the order read, tracks in file order;
  - kept: note-ons/offs, controllers 1, 2, 11, 64, 66, 67, 74, channel
    pressure, poly pressure and pitch bends; everything else dropped;
  - the silence before the first note-on removed;
  - the clip made playable: a re-struck key first ends its sounding note, a
    note-off with nothing sounding is dropped, a note shorter than one tick
    lasts one tick, notes still sounding end at the clip's last event;
  - bars = clip end / ticks per bar, rounded up, at least 1;
  - key and source role by the rules restated in
    tests/request/golden/make_theory_golden.py (imported from there).

Prints one line per file:
  path|note-ons read|note-ons after the clean-up|end tick|bars|role|key root|scale
with role one of melody chords bass drums pad unknown, key root and scale "-"
when no key is found (scale "major" or "minor").

Run: /usr/bin/python3 import_expectations.py NUMERATOR DENOMINATOR FILE...
"""

import os
import sys
from fractions import Fraction

import mido

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "request", "golden"))
import make_theory_golden as theory  # noqa: E402

KEPT_CONTROLLERS = {1, 2, 11, 64, 66, 67, 74}


def status_and_data(message):
    kind = message.type
    if kind == "note_on":
        return [0x90 | message.channel, message.note, message.velocity]
    if kind == "note_off":
        return [0x80 | message.channel, message.note, message.velocity]
    if kind == "control_change" and message.control in KEPT_CONTROLLERS:
        return [0xB0 | message.channel, message.control, message.value]
    if kind == "polytouch":
        return [0xA0 | message.channel, message.note, message.value]
    if kind == "aftertouch":
        return [0xD0 | message.channel, message.value]
    if kind == "pitchwheel":
        value = message.pitch + 8192
        return [0xE0 | message.channel, value & 0x7F, value >> 7]
    return None


def merged_events(path):
    midi = mido.MidiFile(path)
    events = []
    for track in midi.tracks:
        tick = 0
        for message in track:
            tick += message.time
            data = status_and_data(message)
            if data is not None:
                clip_tick = round(Fraction(tick * 960, midi.ticks_per_beat))
                events.append([clip_tick] + data)
    events.sort(key=lambda event: event[0])  # stable: equal ticks keep their order
    first = next((e[0] for e in events if theory.is_note_on(e)), None)
    if first:
        events = [[max(0, e[0] - first)] + e[1:] for e in events]
    return events


def playable(events):
    """The clip after the clean-up, note events only, in buffer order: a
    second note-on of a sounding key at the same tick is dropped; a re-struck
    key first ends its note one tick before (at least one tick after its start)
    and the note-off meant for the old note is then dropped; a note-off with
    nothing sounding is dropped; notes last at least one tick; notes still
    sounding end at the clip's running end, key by key."""
    written = []
    sounding = {}
    drops = {}
    end = 0
    for e in events:
        tick = e[0]
        end = max(end, tick)
        key = (e[1] & 0x0F, e[2]) if len(e) >= 3 else None
        if theory.is_note_on(e):
            if key in sounding:
                if sounding[key] == tick:
                    continue
                off = max(sounding[key] + 1, tick - 1)
                written.append([off, 0x80 | key[0], key[1], 0])
                end = max(end, off)
                drops[key] = drops.get(key, 0) + 1
            written.append(list(e[:4]))
            sounding[key] = tick
        elif theory.is_note_off(e):
            if drops.get(key, 0) > 0:
                drops[key] -= 1
            elif key in sounding:
                off = max(tick, sounding.pop(key) + 1)
                written.append([off, 0x80 | key[0], key[1], 0])
                end = max(end, off)
    for key in sorted(sounding):
        off = max(end, sounding[key] + 1)
        written.append([off, 0x80 | key[0], key[1], 0])
        end = off
    written.sort(key=lambda event: event[0])  # stable: equal ticks in the order written
    return written, end


def main():
    numerator, denominator = int(sys.argv[1]), int(sys.argv[2])
    ticks_per_bar = max(1, (3840 // denominator) * numerator)
    for path in sys.argv[3:]:
        events = merged_events(path)
        read = sum(1 for e in events if theory.is_note_on(e))
        notes, end = playable(events)
        note_ons = sum(1 for e in notes if theory.is_note_on(e))
        bars = max(1, -(-end // ticks_per_bar))
        role = theory.infer_role(notes) if note_ons else "-"
        key = theory.infer_key(notes) if note_ons else None
        root, scale = key if key else ("-", "-")
        print("%s|%d|%d|%d|%d|%s|%s|%s" % (path, read, note_ons, end, bars, role, root, scale))


if __name__ == "__main__":
    main()
