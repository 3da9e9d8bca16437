#!/usr/bin/python3
"""Expected metrics and replay fingerprints of small clips.

Written from the clip rules alone (not from the C++ code): metrics count
note-ons (velocity above 0), note-offs (0x8n, or 0x9n with velocity 0),
controllers (0xBn) and pitch bends (0xEn); the extent runs from the first to
the highest tick of those events. The fingerprint is 64-bit FNV-1a over each
event's tick and size (4 bytes each, little-endian, two's complement) and its
bytes.

Output, one clip per line:
  name|tick:hex bytes,...|fingerprint|noteOns noteOffs controllers bends minNote maxNote start end duration
Run: /usr/bin/python3 make_clip_golden.py > clip_golden.txt
"""

OFFSET_BASIS = 0xCBF29CE484222325
PRIME = 0x100000001B3
MASK = (1 << 64) - 1


def fnv1a(data):
    h = OFFSET_BASIS
    for b in data:
        h ^= b
        h = (h * PRIME) & MASK
    return h


def fingerprint(events):
    stream = bytearray()
    for tick, message in events:
        stream += (tick & 0xFFFFFFFF).to_bytes(4, "little")
        stream += len(message).to_bytes(4, "little")
        stream += bytes(message)
    return "%016x" % fnv1a(stream)


def metrics(events):
    note_ons = note_offs = controllers = bends = 0
    min_note = max_note = -1
    start = end = 0
    seen = False
    for tick, m in events:
        s = m[0]
        v = m[2] if len(m) > 2 else 0
        kind = None
        if s >> 4 == 0x9 and v != 0:
            kind = "on"
        elif 0x80 <= s <= 0x8F or (s >> 4 == 0x9 and v == 0):
            kind = "off"
        elif s >> 4 == 0xB:
            kind = "cc"
        elif s >> 4 == 0xE:
            kind = "bend"
        if kind is None:
            continue
        if not seen:
            start = tick
            seen = True
        end = max(end, tick)
        if kind == "on":
            note_ons += 1
            min_note = m[1] if min_note == -1 else min(min_note, m[1])
            max_note = m[1] if max_note == -1 else max(max_note, m[1])
        elif kind == "off":
            note_offs += 1
        elif kind == "cc":
            controllers += 1
        else:
            bends += 1
    duration = end - start if seen and end - start > 0 else 0
    return [note_ons, note_offs, controllers, bends, min_note, max_note, start, end, duration]


def notes(*triples):
    """(tick, pitch, length) note pairs on channel 1, velocity 100."""
    out = []
    for tick, pitch, length in triples:
        out.append((tick, [0x90, pitch, 100]))
        out.append((tick + length, [0x80, pitch, 0]))
    return sorted(out, key=lambda e: e[0])


HELLO = [0xFF, 0x01, 0x05] + list(b"hello")

CASES = [
    ("empty", []),
    ("one note-on", [(0, [0x90, 0x3C, 0x64])]),
    ("note-on and note-off", [(0, [0x90, 0x3C, 0x64]), (480, [0x80, 0x3C, 0x00])]),
    ("program change only", [(0, [0xC0, 0x05])]),
    ("velocity 0 is a note-off", [(0, [0x90, 0x40, 0x50]), (240, [0x90, 0x40, 0x00]), (240, [0x91, 0x24, 0x00])]),
    ("controller after the notes", notes((0, 60, 960), (960, 67, 2880)) + [(7680, [0xB0, 0x40, 0x00])]),
    ("first note at 960", notes((960, 72, 480), (1920, 48, 960))),
    ("pressure and program do not count", [(0, [0xD0, 0x40]), (10, [0xA0, 0x3C, 0x20]), (20, [0x91, 0x30, 0x70]),
                                           (30, [0xC0, 0x01]), (5000, [0xD0, 0x00])]),
    ("pitch bends and controllers", [(100, [0xE1, 0x00, 0x40]), (200, [0xE1, 0x7F, 0x7F]), (300, [0xB3, 0x01, 0x40]),
                                     (300, [0xB3, 0x40, 0x7F])]),
    ("meta and system exclusive", [(0, HELLO), (0, [0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7]), (10, [0x9F, 0x7F, 0x01]),
                                   (20, [0x8F, 0x7F, 0x40]), (99999, [0xFF, 0x2F, 0x00])]),
    ("negative tick", [(-5, [0xB0, 0x07, 0x64]), (0, [0x90, 0x00, 0x01]), (15, [0x80, 0x00, 0x00])]),
    ("late tick", [(0, [0x90, 0x3C, 0x64]), (0x7FFFFFFF, [0x80, 0x3C, 0x00])]),
    ("two events at one tick", [(0, [0x90, 0x3C, 0x64]), (0, [0x90, 0x40, 0x64])]),
    ("two events at one tick swapped", [(0, [0x90, 0x40, 0x64]), (0, [0x90, 0x3C, 0x64])]),
    ("chord across channels", notes((0, 48, 1920), (0, 55, 1920), (0, 64, 1920))
     + [(0, [0x99, 0x24, 0x7F]), (120, [0x89, 0x24, 0x00])]),
]


def hex_bytes(message):
    return " ".join("%02x" % b for b in message)


def main():
    assert fingerprint([]) == "cbf29ce484222325"
    assert fingerprint(CASES[1][1]) == "578424687a85026a"
    assert fingerprint(CASES[2][1]) == "450b837a0cd3382e"
    for name, events in CASES:
        # A clip buffer keeps its events ordered by tick, equal ticks in the
        # order they were added.
        events = sorted(events, key=lambda e: e[0])
        listed = ",".join("%d:%s" % (tick, hex_bytes(m)) for tick, m in events)
        print("%s|%s|%s|%s" % (name, listed, fingerprint(events), " ".join(str(v) for v in metrics(events))))


if __name__ == "__main__":
    main()
