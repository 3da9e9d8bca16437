#!/usr/bin/python3
"""Independent reference for the MIDI stage's piano-roll preview.

Builds one fixed, dense clip (three channels, overlapping notes of one pitch,
note-offs without a note-on, note-ons of velocity 0, notes never switched off,
controllers, pitch bends and system exclusive events, over about 1,100 bars)
and works out, from the preview's description alone, which notes the stage
shows and the rectangle and alpha bytes of each at the 1180 x 672 workbench
(stage 250, 210, 598, 422).

Output lines:
  event <tick> <hex bytes>                        the clip, in buffer order
  note <pitch> <channel> <start> <end> <velocity> a preview note (velocity 1..127)
  rect <x> <y> <width> <height> <fill> <outline>  its rectangle and alpha bytes
"""

MAX_NOTES = 2048
STAGE = (250, 210, 598, 422)


def lcg(seed):
    state = seed
    while True:
        state = (state * 6364136223846793005 + 1442695040888963407) % (1 << 64)
        yield state >> 33


def make_clip():
    rnd = lcg(20261216)
    events = []
    tick = 0
    open_notes = []
    for step in range(5200):
        tick += next(rnd) % 1700
        channel = next(rnd) % 3
        choice = next(rnd) % 100
        if choice < 45:
            pitch = 36 + next(rnd) % 48
            if next(rnd) % 7 == 0:
                pitch = 60  # many overlapping notes of one pitch
            events.append((tick, [0x90 | channel, pitch, 1 + next(rnd) % 127]))
            open_notes.append((channel, pitch))
        elif choice < 80 and open_notes:
            index = next(rnd) % len(open_notes)
            channel, pitch = open_notes.pop(index)
            if next(rnd) % 4 == 0:
                events.append((tick, [0x90 | channel, pitch, 0]))
            else:
                events.append((tick, [0x80 | channel, pitch, next(rnd) % 128]))
        elif choice < 84:
            events.append((tick, [0x80 | channel, 36 + next(rnd) % 48, 0]))  # may match nothing
        elif choice < 92:
            events.append((tick, [0xB0 | channel, next(rnd) % 120, next(rnd) % 128]))
        elif choice < 97:
            events.append((tick, [0xE0 | channel, next(rnd) % 128, next(rnd) % 128]))
        else:
            events.append((tick, [0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7]))
    events.sort(key=lambda event: event[0])  # stable, as the clip builder sorts
    return events


def metrics_of(events):
    note_ons = 0
    end_tick = 0
    low, high = 128, -1
    for tick, data in events:
        kind = data[0] & 0xF0
        if data[0] >= 0xF0 or kind not in (0x80, 0x90, 0xB0, 0xE0):
            continue
        end_tick = max(end_tick, tick)
        if kind == 0x90 and data[2] > 0:
            note_ons += 1
            low, high = min(low, data[1]), max(high, data[1])
    return note_ons, end_tick, low, high


def preview_notes(events, note_ons, end_tick):
    stride = -(-note_ons // MAX_NOTES)
    stacks = {}
    kept = []
    closed = 0

    def ended(note):
        nonlocal closed
        if closed % stride == 0 and len(kept) < MAX_NOTES:
            kept.append(note)
        closed += 1

    for tick, data in events:
        status = data[0]
        if status >= 0xF0 or data[1] >= 128:
            continue
        channel, pitch, velocity = (status & 0x0F) + 1, data[1], data[2]
        stack = stacks.setdefault((channel, pitch), [])
        if status & 0xF0 == 0x90 and velocity > 0:
            stack.append((tick, velocity))
        elif status & 0xF0 == 0x80 or status & 0xF0 == 0x90:
            if stack:
                start, v = stack.pop()
                ended((pitch, channel, start, max(tick, start + 1), v))
    for channel in range(1, 17):
        for pitch in range(128):
            for start, v in stacks.get((channel, pitch), []):
                ended((pitch, channel, start, max(min(start + 480, end_tick), start + 1), v))
    return kept


def alpha_byte(alpha):
    return max(0, min(255, round(alpha * 255)))


def rectangles(notes, end_tick, low, high):
    sx, sy, sw, sh = STAGE
    margin = 8 if sh < 104 else 16
    ix, iy, iw, ih = sx + 16, sy + margin, max(0, sw - 32), max(0, sh - 2 * margin)
    summary = min(ih, 18 if sh < 104 else 26)
    gap = min(4 if sh < 104 else 6, ih - summary)
    ry, rh = iy + summary + gap, ih - summary - gap
    total = max(1, end_tick)
    span = max(0, high - low) + 1
    out = []
    for pitch, _, start, end, v in notes:
        x0 = ix + start * iw / total
        x1 = ix + end * iw / total
        y = ry + rh - (pitch - low) * rh / span
        velocity = v / 127
        out.append((x0, y - 6, max(7, x1 - x0), 6, alpha_byte(0.42 + 0.44 * velocity),
                    alpha_byte(0.18 + 0.18 * velocity)))
    return out


def main():
    events = make_clip()
    note_ons, end_tick, low, high = metrics_of(events)
    notes = preview_notes(events, note_ons, end_tick)
    for tick, data in events:
        print("event %d %s" % (tick, "".join("%02x" % b for b in data)))
    for note, rect in zip(notes, rectangles(notes, end_tick, low, high)):
        print("note %d %d %d %d %d" % note)
        print("rect %.4f %.4f %.4f %.4f %d %d" % rect)


if __name__ == "__main__":
    main()
