#!/usr/bin/python3
"""Reference answers for the clip inferences (source role, key and scale,
chord progression) on a fixed set of generated clips.

A plain-Python restatement of the rules, written without looking at the C++
code. Prints one clip per line, tab-separated:

    name <TAB> events <TAB> role <TAB> key root <TAB> scale <TAB> chords

events: "tick:status:data1[:data2]" items (decimal) separated by blanks, in
buffer order; key root and scale are "-" when no key is proposed; scale is
"major" or "minor"; chords is "-" when empty.

Run with: /usr/bin/python3 make_theory_golden.py > theory_golden.tsv
"""

import heapq
import random

NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]
MAJOR = [0, 2, 4, 5, 7, 9, 11]
MINOR = [0, 2, 3, 5, 7, 8, 10]


# ---------------------------------------------------------------- extraction

def is_note_on(ev):
    return len(ev) >= 4 and 0x90 <= ev[1] <= 0x9F and ev[3] > 0


def is_note_off(ev):
    if len(ev) < 4:
        return False
    return 0x80 <= ev[1] <= 0x8F or (0x90 <= ev[1] <= 0x9F and ev[3] == 0)


def channel_of(ev):
    return (ev[1] & 0x0F) + 1


def extract_notes(events):
    stacks = {}
    notes = []
    for ev in events:
        status = ev[1]
        if status < 0xF0 and (status & 0x0F) == 9:
            continue
        if is_note_on(ev):
            stacks.setdefault((channel_of(ev), ev[2]), []).append(ev[0])
        elif is_note_off(ev):
            stack = stacks.get((channel_of(ev), ev[2]), [])
            if stack:
                start = stack.pop()
                notes.append((ev[2], start, max(ev[0], start + 1)))
    return notes  # (pitch, start, end) in note-off order


# ---------------------------------------------------------------- role

def infer_role(events):
    notes = extract_notes(events)
    n = sum(1 for ev in events if is_note_on(ev))
    d = sum(1 for ev in events if is_note_on(ev) and channel_of(ev) == 10)
    if n > 0 and 2 * d >= n:
        return "drums"
    if not notes:
        return "unknown"
    notes = sorted(notes, key=lambda note: note[1])
    highest = -1
    polyphony = 1
    overlap_sum = 0
    total = 0
    heap = []
    for pitch, start, end in notes:
        highest = max(highest, pitch)
        duration = max(1, end - start)
        while heap and heap[0] <= start:
            heapq.heappop(heap)
        a = len(heap)
        polyphony = max(polyphony, a + 1)
        heapq.heappush(heap, end)
        overlap_sum += a
        total += duration
    average = total // len(notes)
    if highest <= 55 and polyphony <= 2:
        return "bass"
    if polyphony <= 2 and overlap_sum < len(notes):
        return "melody"
    if polyphony <= 2:
        return "pad" if average >= 1440 else "chords"
    if polyphony == 3 or average < 1200:
        return "chords"
    return "pad"


# ---------------------------------------------------------------- key

def infer_key(events):
    counts = [0] * 12
    first = last = None
    lowest = 999
    total = 0
    for ev in events:
        if not is_note_on(ev) or channel_of(ev) == 10:
            continue
        pc = ev[2] % 12
        counts[pc] += 1
        total += 1
        if first is None:
            first = pc
        last = pc
        lowest = min(lowest, ev[2])
    if total < 4 or sum(1 for c in counts if c > 0) < 4:
        return None
    lowest_pc = lowest % 12
    best = None
    best_score = second = float("-inf")
    for r in range(12):
        for minor in (False, True):
            scale = [(r + i) % 12 for i in (MINOR if minor else MAJOR)]
            score = 0
            for pc in range(12):
                if counts[pc] > 0:
                    score += 4 * counts[pc] + 1 if pc in scale else -6 * counts[pc] - 3
            score += 7 * counts[r] + 2 * counts[(r + 7) % 12] + 2 * counts[(r + (3 if minor else 4)) % 12]
            if r == first:
                score += 10
            if r == last:
                score += 4
            if r == lowest_pc:
                score += 9
            if score > best_score:
                second = best_score
                best_score = score
                best = (r, minor)
            elif score > second:
                second = score
    if best_score >= 28 and best_score - second > 5:
        return NAMES[best[0]], "minor" if best[1] else "major"
    return None


# ---------------------------------------------------------------- chords

QUALITIES = [  # third, base score, suffix, may take "7", may take "maj7"
    (4, 30, "", True, True),
    (3, 30, "m", True, False),
    (2, 22, "sus2", False, False),
    (5, 22, "sus4", False, False),
]


def chord_label(pcs, bass):
    best = None
    for r in range(12):
        for third, base, suffix, seventh, major_seventh in QUALITIES:
            if r not in pcs or (r + third) % 12 not in pcs or (r + 7) % 12 not in pcs:
                continue
            score = base + (8 if bass == r else 0)
            extension, ext_pc = "", None
            if seventh and (r + 10) % 12 in pcs:
                extension, ext_pc = "7", (r + 10) % 12
            elif major_seventh and (r + 11) % 12 in pcs:
                extension, ext_pc = "maj7", (r + 11) % 12
            if ext_pc is not None:
                score += 4
            tones = {r, (r + third) % 12, (r + 7) % 12}
            if ext_pc is not None:
                tones.add(ext_pc)
            score -= 2 * len([pc for pc in pcs if pc not in tones])
            if best is None or score > best[0]:
                best = (score, r, third, suffix, extension)
    if best is None:
        return ""
    _, r, third, suffix, extension = best
    label = NAMES[r] + suffix + extension
    if bass != r and bass in ((r + third) % 12, (r + 7) % 12):
        label += "/" + NAMES[bass]
    return label


def infer_chords(events):
    notes = extract_notes(events)
    max_end = 0
    for _, _, end in notes:
        max_end = max(max_end, end)
    if not notes or max_end <= 0:
        return ""
    labels = []
    for k in range(512):
        w = 480 * k
        if w > max_end:
            break
        pcs = set()
        lowest = None
        for pitch, start, end in notes:
            # every note that has been taken in (start below the window end)
            # and is still sounding after the window start
            if start >= w + 1440 or end <= w:
                continue
            overlap = min(w + 1440, end) - max(w, start)
            if overlap >= 720:
                pcs.add(pitch % 12)
                lowest = pitch if lowest is None else min(lowest, pitch)
        if len(pcs) < 3:
            continue
        label = chord_label(pcs, lowest % 12)
        if not label or (labels and labels[-1] == label):
            continue
        labels.append(label)
        if len(labels) == 16:
            break
    return " | ".join(labels)


# ---------------------------------------------------------------- clips

class Clip:
    def __init__(self):
        self.items = []  # (tick, order, event bytes...)

    def add(self, tick, *message):
        self.items.append((tick, len(self.items), list(message)))

    def note(self, tick, length, pitch, channel=1, velocity=90, off_as_zero_velocity=False):
        self.add(tick, 0x90 | (channel - 1), pitch, velocity)
        if off_as_zero_velocity:
            self.add(tick + length, 0x90 | (channel - 1), pitch, 0)
        else:
            self.add(tick + length, 0x80 | (channel - 1), pitch, 64)

    def events(self, rng=None):
        items = list(self.items)
        if rng is not None:
            rng.shuffle(items)  # events sharing a tick land in random order
            items.sort(key=lambda item: item[0])
        else:
            items.sort(key=lambda item: (item[0], item[1]))
        return [[tick] + message for tick, _, message in items]


def progression_clip(rng, bars):
    clip = Clip()
    root = rng.randrange(12)
    shapes = [[0, 4, 7], [0, 3, 7], [0, 4, 7, 10], [0, 3, 7, 10], [0, 4, 7, 11], [0, 2, 7], [0, 5, 7], [0, 4, 7, 9]]
    tick = 0
    while tick < bars * 3840:
        degree = rng.choice([0, 2, 4, 5, 7, 9])
        shape = rng.choice(shapes)
        length = rng.choice([960, 1440, 1920, 3840])
        base = 48 + (root + degree) % 12
        pitches = [base + i for i in shape]
        if rng.random() < 0.4:  # an inversion: lowest tone up an octave
            pitches = pitches[1:] + [pitches[0] + 12]
        for pitch in pitches:
            clip.note(tick, length - rng.choice([0, 0, 30]), pitch, channel=rng.choice([1, 1, 2]),
                      off_as_zero_velocity=rng.random() < 0.3)
        tick += length
    return clip


def melody_clip(rng, notes, low=60):
    clip = Clip()
    root = rng.randrange(12)
    scale = rng.choice([MAJOR, MINOR])
    tick = rng.choice([0, 0, 240])
    for _ in range(notes):
        pitch = low + (root + rng.choice(scale)) % 12 + rng.choice([0, 0, 12])
        length = rng.choice([240, 480, 480, 960])
        gap = rng.choice([0, 0, 0, 240, -120])
        clip.note(tick, length, pitch, velocity=rng.randrange(1, 128))
        tick += max(1, length + gap)
    return clip


def messy_clip(rng, events):
    """Overlapping repeats of few keys, stray note-offs, open notes, drums,
    controllers, pitch bends and program changes."""
    clip = Clip()
    keys = [rng.randrange(30, 90) for _ in range(rng.randrange(2, 8))]
    for _ in range(events):
        tick = rng.randrange(0, 9600)
        kind = rng.random()
        channel = rng.choice([1, 2, 10, 16])
        status_channel = channel - 1
        if kind < 0.45:
            clip.add(tick, 0x90 | status_channel, rng.choice(keys), rng.randrange(0, 128))
        elif kind < 0.85:
            clip.add(tick, 0x80 | status_channel, rng.choice(keys), rng.randrange(0, 128))
        elif kind < 0.92:
            clip.add(tick, 0xB0 | status_channel, rng.randrange(128), rng.randrange(128))
        elif kind < 0.96:
            clip.add(tick, 0xE0 | status_channel, rng.randrange(128), rng.randrange(128))
        else:
            clip.add(tick, 0xC0 | status_channel, rng.randrange(128))
    return clip


def mixed_drum_clip(rng, drum_hits, pitched_notes):
    clip = Clip()
    for i in range(drum_hits):
        clip.note(i * 240, 120, rng.choice([36, 38, 42, 46]), channel=10)
    for i in range(pitched_notes):
        clip.note(i * 480, 480, rng.randrange(40, 80))
    return clip


def pad_clip(rng, chords, voices, length):
    clip = Clip()
    for i in range(chords):
        root = 48 + rng.randrange(12)
        for v in range(voices):
            clip.note(i * length, length, root + [0, 4, 7, 11, 14, 16][v])
    return clip


def bass_clip(rng, notes):
    clip = Clip()
    tick = 0
    for _ in range(notes):
        length = rng.choice([240, 480, 960])
        clip.note(tick, length, rng.randrange(28, 56))
        tick += length
    return clip


def scattered_clip(rng, notes):
    """Notes at any tick (some before 0) and of any length, on a few pitch
    classes so that windows hold chords and change them at odd places."""
    clip = Clip()
    pitch_classes = rng.sample(range(12), rng.choice([3, 4, 5, 6]))
    for _ in range(notes):
        start = rng.randrange(-2000, 12000)
        pitch = 36 + rng.choice(pitch_classes) + 12 * rng.randrange(4)
        clip.note(start, rng.randrange(1, 4000), pitch, channel=rng.choice([1, 3]))
    return clip


def vamp_clip(rng, tail_start):
    """One chord struck again and again past the last window that is read,
    then another chord near that limit."""
    clip = Clip()
    tick = 0
    while tick < 240000:
        length = rng.choice([960, 1920, 3840])
        for pitch in (48, 52, 55, 60):
            clip.note(tick, length, pitch)
        tick += length
    for pitch in (50, 53, 57):
        clip.note(tail_start, 3840, pitch)
    return clip


def cases():
    rng = random.Random(20240605)
    out = []
    for i in range(12):
        out.append(("progression-%d" % i, progression_clip(rng, rng.choice([2, 4, 8])), True))
    out.append(("progression-long", progression_clip(rng, 80), False))
    for i in range(10):
        out.append(("melody-%d" % i, melody_clip(rng, rng.choice([3, 6, 12, 24, 48])), True))
    for i in range(10):
        out.append(("messy-%d" % i, messy_clip(rng, rng.choice([10, 40, 120])), True))
    for drums, pitched in ((3, 3), (2, 3), (10, 4), (1, 9)):
        out.append(("drums-%d-%d" % (drums, pitched), mixed_drum_clip(rng, drums, pitched), False))
    for voices, length in ((3, 960), (4, 960), (4, 1200), (4, 1199), (4, 3840), (5, 1920), (2, 1440), (2, 1439)):
        out.append(("pad-%d-%d" % (voices, length), pad_clip(rng, 6, voices, length), False))
    for i in range(4):
        out.append(("bass-%d" % i, bass_clip(rng, rng.choice([4, 16, 40])), False))
    for i in range(12):
        out.append(("scattered-%d" % i, scattered_clip(rng, rng.choice([6, 20, 40, 80, 150])), True))
    # The vamp ends before the tail; whether the tail's D minor is named
    # depends on the window limit.
    for tail_start in (245000, 246000, 246001, 246500):
        out.append(("vamp-tail-%d" % tail_start, vamp_clip(rng, tail_start), False))
    return [(name, clip.events(rng if shuffle else None)) for name, clip, shuffle in out]


def main():
    for name, events in cases():
        key = infer_key(events)
        fields = [
            name,
            " ".join(":".join(str(v) for v in ev) for ev in events),
            infer_role(events),
            key[0] if key else "-",
            key[1] if key else "-",
            infer_chords(events) or "-",
        ]
        print("\t".join(fields))


if __name__ == "__main__":
    main()
