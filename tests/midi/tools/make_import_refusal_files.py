#!/usr/bin/python3
"""Writes hand-made MIDI files at and just past each limit of the importer into
a folder, byte by byte (no MIDI library), one file per case:

  8 MiB:        exactly 8,388,608 bytes (imports) and 8,388,609 bytes
  time format:  SMPTE division (0xE728) and division 0
  tracks:       256 tracks (imports) and 257
  events:       20,000 events in two tracks (imports) and 20,001
  note-ons:     4,096 note-ons (imports) and 4,097
  ticks at 1 ppq: a note-off at tick 16,384 (= 15,728,640 at 960 ppq, imports)
                  and at 16,385
  broken files: 0 bytes, text that is not MIDI, a track chunk longer than the
                file, bytes after the last announced chunk, format 0 with two
                tracks
  hostile:      8,388,608 bytes of re-triggered note-ons of one key in one track

Every track ends with FF 2F 00, and every event (end-of-track included) counts
as one event.

Run: /usr/bin/python3 make_import_refusal_files.py FOLDER
"""

import os
import sys

EIGHT_MIB = 8 * 1024 * 1024


def varlen(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, (value & 0x7F) | 0x80)
        value >>= 7
    return bytes(out)


def header(tracks, division, file_format=1):
    return b"MThd" + (6).to_bytes(4, "big") + file_format.to_bytes(2, "big") + tracks.to_bytes(2, "big") + division.to_bytes(2, "big")


def chunk(body):
    return b"MTrk" + len(body).to_bytes(4, "big") + body


def track(events):
    """events: (delta, message bytes); the end-of-track event is added."""
    body = b"".join(varlen(delta) + bytes(message) for delta, message in events)
    return chunk(body + b"\x00\xff\x2f\x00")


def midi_file(tracks, division=480, file_format=1):
    return header(len(tracks), division, file_format) + b"".join(tracks)


ONE_NOTE = [(0, [0x90, 60, 100]), (240, [0x80, 60, 0])]


def padded_to(size):
    """A valid one-track file of exactly `size` bytes: a note, then
    sequencer-specific meta events (FF 7F) of at most 60,000 data bytes that
    fill the rest."""
    remaining = size - len(midi_file([track(ONE_NOTE)]))
    padding = []
    while remaining > 0:
        # One event costs its delta (1 byte), FF 7F, the length field and the data.
        length = min(60000, remaining - 4)
        while 3 + len(varlen(length)) + length > remaining:
            length -= 1
        if remaining - (3 + len(varlen(length)) + length) in (1, 2, 3):
            length -= 4  # leave room for one more small event
        padding.append((0, [0xFF, 0x7F] + list(varlen(length)) + [0] * length))
        remaining -= 3 + len(varlen(length)) + length
    result = midi_file([track(ONE_NOTE + padding)])
    assert len(result) == size, (len(result), size)
    return result


def events_in_two_tracks(total):
    """`total` events: track 1 holds a note and controllers, track 2
    controllers only; both end with end-of-track."""
    first = ONE_NOTE + [(1, [0xB0, 1, i % 128]) for i in range(total // 2 - 3)]
    second = [(1, [0xB0, 11, i % 128]) for i in range(total - total // 2 - 1)]
    return midi_file([track(first), track(second)])


def note_ons(count):
    events = []
    for i in range(count):
        events.append((10, [0x90, 36 + i % 48, 90]))
        events.append((5, [0x80, 36 + i % 48, 0]))
    return midi_file([track(events)])


def note_off_at_one_ppq(tick):
    return midi_file([track([(0, [0x90, 60, 100]), (tick, [0x80, 60, 0])])], division=1)


def retriggered_note_ons(size):
    """One track of note-ons of one key with running status (00 3C 64 each)."""
    prefix = header(1, 480) + b"MTrk"
    first = b"\x00\x90\x3c\x64"
    body_length = size - len(prefix) - 4
    repeats, rest = divmod(body_length - len(first), 3)
    body = first + b"\x00\x3c\x64" * repeats + b"\x00" * rest
    result = prefix + body_length.to_bytes(4, "big") + body
    assert len(result) == size
    return result


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    valid = midi_file([track(ONE_NOTE)])
    files = {
        "size-exactly-8mib.mid": padded_to(EIGHT_MIB),
        "size-over-8mib.mid": padded_to(EIGHT_MIB + 1),
        "division-smpte.mid": midi_file([track(ONE_NOTE)], division=0xE728),
        "division-zero.mid": midi_file([track(ONE_NOTE)], division=0),
        "tracks-256.mid": midi_file([track(ONE_NOTE)] + [track([])] * 255),
        "tracks-257.mid": midi_file([track(ONE_NOTE)] + [track([])] * 256),
        "events-20000.mid": events_in_two_tracks(20000),
        "events-20001.mid": events_in_two_tracks(20001),
        "note-ons-4096.mid": note_ons(4096),
        "note-ons-4097.mid": note_ons(4097),
        "tick-16384-at-1ppq.mid": note_off_at_one_ppq(16384),
        "tick-16385-at-1ppq.mid": note_off_at_one_ppq(16385),
        "empty.mid": b"",
        "not-midi.mid": b"This is not a MIDI file at all.\n",
        "chunk-longer-than-file.mid": valid[:-1],
        "bytes-after-last-chunk.mid": valid + b"\x00",
        "format0-two-tracks.mid": midi_file([track(ONE_NOTE), track(ONE_NOTE)], file_format=0),
        "retriggered-8mib.mid": retriggered_note_ons(EIGHT_MIB),
    }
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)
        print(name, len(data))


if __name__ == "__main__":
    main()
