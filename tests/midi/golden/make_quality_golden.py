#!/usr/bin/python3
"""Independent reference for the candidate quality check, the operation
contracts and the ranking score.

Builds a fixed, seeded collection of candidate sets (clips as raw MIDI events
in buffer order, with the options they are checked against) and computes, from
the written rules alone, every finding of the quality check, each candidate's
contract verdict and each candidate's ranking score. Writes quality_golden.json
next to this script; the C++ test replays every fixture and compares.

Run with /usr/bin/python3; standard library only.
"""

import json
import os
import random
import sys

# --------------------------------------------------------------------------
# Clip measures

def pc(p):
    return p % 12  # Python's modulo is already in 0..11


def metrics(events):
    m = dict(noteOns=0, controllerEvents=0, minNote=-1, endTick=0)
    first = True
    for tick, data in events:
        s = data[0]
        v = data[2] if len(data) > 2 else 0
        hi = s >> 4
        kind = None
        if hi == 9 and v != 0:
            kind = "on"
        elif 0x80 <= s <= 0x8F or (hi == 9 and v == 0):
            kind = "off"
        elif hi == 0xB:
            kind = "cc"
        elif hi == 0xE:
            kind = "bend"
        if kind is None:
            continue
        if first:
            first = False
        m["endTick"] = max(m["endTick"], tick)
        if kind == "on":
            m["noteOns"] += 1
            p = data[1]
            m["minNote"] = p if m["minNote"] == -1 else min(m["minNote"], p)
        elif kind == "cc":
            m["controllerEvents"] += 1
    return m


def quality_notes(events):
    stacks = {}
    result = []
    for tick, data in events:
        s = data[0]
        hi = s >> 4
        p = data[1] if len(data) > 1 else 0
        v = data[2] if len(data) > 2 else 0
        ch = (s & 0xF) + 1
        key = (ch, min(p, 127))
        if hi == 9 and v > 0:
            stacks.setdefault(key, []).append(dict(pitch=p, channel=ch, start=tick, velocity=v))
        elif hi == 8 or (hi == 9 and v == 0):
            st = stacks.get(key)
            if st:
                n = st.pop()
                n["end"] = max(tick, n["start"] + 1)
                result.append(n)
    result.sort(key=lambda n: (n["start"], n["pitch"]))
    return result


def sketch_notes(sketch):
    out = [dict(pitch=p, channel=c, start=s, end=s + max(1, d), velocity=v) for (p, s, d, v, c) in sketch]
    out.sort(key=lambda n: (n["start"], n["pitch"], n["channel"]))
    return out


def dur(n):
    return n["end"] - n["start"]

# --------------------------------------------------------------------------
# Matching

def same_place(a, b):
    return a["channel"] == b["channel"] and a["start"] == b["start"] and a["end"] == b["end"]

def exact(a, b):
    return a["pitch"] == b["pitch"] and same_place(a, b)

def identical(a, b):
    return exact(a, b) and a["velocity"] == b["velocity"]

def vel_changed(a, b):
    return exact(a, b) and a["velocity"] != b["velocity"]

def octave(a, b):
    return pc(a["pitch"]) == pc(b["pitch"]) and same_place(a, b)

def repitched(a, b):
    return a["pitch"] != b["pitch"] and same_place(a, b)

def onset(a, b):
    return a["pitch"] == b["pitch"] and a["channel"] == b["channel"] and a["start"] == b["start"]

def timing(t):
    def f(a, b):
        return (a["pitch"] == b["pitch"] and a["channel"] == b["channel"]
                and abs(b["start"] - a["start"]) <= t and abs(dur(b) - dur(a)) <= t)
    return f

def moved(a, b):
    return (a["pitch"] == b["pitch"] and a["channel"] == b["channel"]
            and (a["start"] != b["start"] or a["end"] != b["end"]))

def loose(a, b):
    return (a["channel"] == b["channel"] and pc(a["pitch"]) == pc(b["pitch"])
            and abs(b["start"] - a["start"]) <= 240 and abs(dur(b) - dur(a)) <= 240)


def greedy(first, second, pred):
    taken = [False] * len(second)
    found = []
    for a in first:
        hit = False
        for i, b in enumerate(second):
            if not taken[i] and pred(a, b):
                taken[i] = True
                hit = True
                break
        found.append(hit)
    return found


def every_unique(first, second, pred):
    if len(first) > len(second):
        return False
    return all(greedy(first, second, pred))


def count_unique(first, second, pred):
    if not first or not second:
        return 0
    return sum(greedy(first, second, pred))


def rhythm_sig(notes):
    return sorted((n["channel"], n["start"], dur(n)) for n in notes)


def harmonic_sig(notes, exact_pitches):
    return sorted((n["channel"], n["start"], dur(n), n["pitch"] if exact_pitches else pc(n["pitch"])) for n in notes)


def same_pitch_overlap(notes):
    latest = {}
    for n in notes:
        key = (min(max(n["channel"], 1), 16), min(max(n["pitch"], 0), 127))
        if n["start"] < latest.get(key, -1):
            return True
        latest[key] = max(latest.get(key, -1), n["end"])
    return False


def max_simultaneous(notes):
    if not notes:
        return 0
    bounds = sorted([(n["start"], 1) for n in notes] + [(n["end"], -1) for n in notes])
    best = run = 0
    for _, d in bounds:
        run += d
        best = max(best, run)
    return best


def grid_deviation(notes, tpq):
    g = max(1, int(tpq / 4))
    total = 0
    for n in notes:
        r = n["start"] % g
        total += min(r, g - r)
    return total


def tdiv(a, b):
    """Integer division truncating toward zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q

# --------------------------------------------------------------------------
# Contract

def contract(cand, o):
    if not o["sourceNotes"]:
        return True
    src = sketch_notes(o["sourceNotes"])
    ns, nc = len(src), len(cand)
    op = o["operation"].strip().lower()
    cut = o["sourceSketchTruncated"]
    e = max(o["sourceNoteCount"], ns) if cut else ns

    if "humanize_velocity" in op or "cc_expression" in op or "articulation" in op:
        ok = nc == e and every_unique(src, cand, exact)
        if ok and not cut and "humanize_velocity" in op:
            ok = count_unique(src, cand, vel_changed) >= 1
        return ok
    if "humanize_timing" in op:
        ok = nc == e and every_unique(src, cand, timing(120))
        if ok and not cut:
            ok = count_unique(src, cand, moved) >= 1
        return ok
    if op == "tighten_groove":
        ok = nc == e and every_unique(src, cand, timing(240))
        if ok and not cut:
            ds, dc = grid_deviation(src, o["ticksPerQuarter"]), grid_deviation(cand, o["ticksPerQuarter"])
            ok = dc < ds or (dc == 0 and ds == 0)
        return ok
    if "clean_overlaps" in op:
        return nc == e and every_unique(src, cand, onset) and not same_pitch_overlap(cand)
    if "fit_instrument_range" in op:
        lo, hi = o["lowNote"], o["highNote"]
        ok = nc == e and every_unique(src, cand, octave) and all(lo <= n["pitch"] <= hi for n in cand)
        if ok and any(not (lo <= n["pitch"] <= hi) for n in src):
            ok = count_unique(src, cand, repitched) >= 1
        return ok
    if "reduce_density" in op:
        if not nc < e:
            return False
        if not cut:
            return every_unique(cand, src, exact)
        return count_unique(src, cand, exact) >= max(1, tdiv(min(ns, nc), 2))
    if "increase_density" in op:
        return nc > e and every_unique(src, cand, exact)
    if "extend" in op:
        last_end = max(n["end"] for n in src)
        return nc > e and every_unique(src, cand, exact) and any(n["start"] >= last_end for n in cand)
    if op == "vary":
        return (not cut and tdiv(ns, 2) <= nc <= ns + tdiv(ns, 2) + 1
                and count_unique(src, cand, loose) >= max(1, tdiv(ns, 2))
                and count_unique(src, cand, identical) < ns)
    if op == "reharmonize":
        return (not cut and nc == e and rhythm_sig(src) == rhythm_sig(cand)
                and harmonic_sig(src, False) != harmonic_sig(cand, False))
    if op == "improve_voicing":
        return (not cut and nc == e and harmonic_sig(src, False) == harmonic_sig(cand, False)
                and harmonic_sig(src, True) != harmonic_sig(cand, True))
    return True

# --------------------------------------------------------------------------
# Roles

def role_text(o, c):
    for r in (o["targetRole"], c["role"]):
        if r.strip():
            return r.strip()
    return o["fallbackRole"].strip()

def is_drum(t):
    l = t.lower()
    return "drum" in l or "percussion" in l or "鼓" in t

def is_bass(t):
    l = t.lower()
    return "bass" in l or "808" in l or "sub" in l or "贝斯" in t or "低音" in t

def is_pad(t):
    return "pad" in t.lower() or "铺底" in t

PRESERVING = {"humanize_velocity", "humanize_timing", "tighten_groove", "clean_overlaps", "fit_instrument_range",
              "reduce_density", "increase_density", "add_cc_expression", "improve_articulation"}


def clip_length(o):
    ppq = max(1, o["ticksPerQuarter"])
    den = max(1, o["timeSigDenominator"])
    bars = max(1, o["bars"])
    num = max(1, o["timeSigNumerator"])
    tpb = max(1, round(ppq * 4 / den))  # round() takes halves to even
    return num * bars * tpb

# --------------------------------------------------------------------------
# Quality check

def check(candidates, o):
    issues = []
    if not candidates:
        return [[-1, "no_candidates", "candidate set is empty"]]
    max_end = clip_length(o)
    mask = {pc(p) for p in o["allowedPitchClasses"]}
    op = o["operation"].strip().lower()
    for i, c in enumerate(candidates):
        add = lambda code, msg: issues.append([i, code, msg])
        ev = c["events"]
        m = metrics(ev)
        rt = role_text(o, c)
        drum, bass, pad = is_drum(rt), is_bass(rt), is_pad(rt)
        notes = quality_notes(ev)
        if m["noteOns"] < 1:
            add("candidate_empty", "candidate contains no note-on events")
            continue
        if m["endTick"] > max_end:
            add("candidate_too_long", "endTick=%d maxEndTick=%d" % (m["endTick"], max_end))
        if not contract(notes, o):
            add("operation_contract", "generated notes violate the source-preservation contract for " + o["operation"])
        expr = 0
        usable = False
        bends = {}
        hits = 0
        anchor = False
        pitched = []
        for tick, data in ev:
            s = data[0]
            hi = s >> 4
            d1 = data[1] if len(data) > 1 else 0
            d2 = data[2] if len(data) > 2 else 0
            if hi == 0xB and d1 in (1, 11):
                expr += 1
                if d2 != (0 if d1 == 1 else 127):
                    usable = True
            elif hi == 0xE:
                bends[(s & 0xF) + 1] = d2 * 128 + d1
            elif hi == 9 and d2 > 0:
                if drum:
                    if (s & 0xF) != 9:
                        add("drum_channel", "drums must use MIDI channel 10")
                    hits += 1
                    if d1 in (35, 36, 37, 38, 39, 40, 42, 44, 46):
                        anchor = True
                    if d1 < 35 or d1 > 81:
                        add("drum_pitch", "drums must use General MIDI drum note numbers")
                else:
                    pitched.append(d2)
                    if mask and pc(d1) not in mask:
                        add("pitch_class", "pitched note outside requested key/scale mask")
        if bass and not drum and m["minNote"] > 59:
            add("bass_register", "bass role candidate has no notes below C4; minNote=%d" % m["minNote"])
        if op == "generate_bass" and max_simultaneous(notes) > 1:
            add("bass_polyphony", "bass layer must remain monophonic")
        if op == "generate_chords":
            starts = {}
            for n in notes:
                starts.setdefault(n["start"], set()).add(pc(n["pitch"]))
            if not any(len(v) >= 2 for v in starts.values()):
                add("chord_polyphony", "chord layer contains no simultaneous harmony")
        if op == "generate_pad" and notes:
            long_min = max(1, tdiv(o["ticksPerQuarter"], 2))
            longs = sum(1 for n in notes if dur(n) >= long_min)
            if 2 * longs < len(notes):
                add("pad_articulation", "pad layer is dominated by short notes")
            if max_simultaneous(notes) < 2:
                add("pad_polyphony", "pad layer contains no sustained polyphony")
            if len(notes) > max(16, 16 * o["bars"]):
                add("pad_density", "pad layer is too event-dense")
        if drum and hits >= 4 and not anchor:
            add("drum_anchor_lane", "drum candidate has no kick, snare, clap, or hi-hat lane")
        exempt = op in PRESERVING and "humanize_velocity" not in op
        if len(pitched) >= 6 and len(set(pitched)) == 1 and not drum and not pad and not exempt:
            add("flat_velocity", "pitched candidate uses identical velocity across %d notes" % len(pitched))
        if op == "add_cc_expression" and not (usable and m["controllerEvents"] > o["sourceControllerEventCount"] and expr >= 2):
            add("operation_effect", "CC expression operation added no usable CC1/CC11 curve")
        if op == "improve_articulation" and c["articulations"] <= o["sourceArticulationEventCount"]:
            add("operation_effect", "articulation operation added no articulation metadata")
        for ch in range(1, 17):
            if ch in bends and bends[ch] != 8192:
                add("pitch_bend_reset", "pitch bend channel %d ends at %d instead of center 8192" % (ch, bends[ch]))
    return issues

# --------------------------------------------------------------------------
# Ranking score

def score(c, o):
    m = metrics(c["events"])
    if m["noteOns"] < 1:
        return -1000
    rt = role_text(o, c)
    base = min(2 * m["noteOns"], 24)
    notes = quality_notes(c["events"])
    if is_drum(rt) or is_pad(rt) or len(notes) < 2:
        return base
    rest_min = max(1, tdiv(o["ticksPerQuarter"], 2))
    rests = 0
    up = down = False
    run = len(notes) >= 6
    last_dir = 0
    for prev, cur in zip(notes, notes[1:]):
        if cur["start"] - prev["end"] >= rest_min:
            rests += 1
        step = cur["pitch"] - prev["pitch"]
        up = up or step > 0
        down = down or step < 0
        direction = (step > 0) - (step < 0)
        if step == 0 or abs(step) > 2 or (last_dir != 0 and direction == -last_dir):
            run = False
        if direction != 0:
            last_dir = direction
    velocities = len({min(max(n["velocity"], 0), 127) for n in notes})
    s = base + 2 * min(velocities, 5) + 16 * min(rests, 2)
    if up and down:
        s += 16
        if rests > 0:
            s += 12
    if run:
        s -= 36
    drone = 3 * clip_length(o) // 4
    s -= 32 * sum(1 for n in notes if dur(n) >= drone)
    return s

# --------------------------------------------------------------------------
# Fixtures

OPERATIONS = ["generate_from_scratch", "vary", "extend", "reharmonize", "generate_bass", "generate_pad",
              "generate_drums", "generate_chords", "generate_accompaniment", "improve_voicing", "humanize_timing",
              "humanize_velocity", "tighten_groove", "reduce_density", "increase_density", "fit_instrument_range",
              "clean_overlaps", "add_cc_expression", "improve_articulation", " Vary ", "HUMANIZE_TIMING",
              "make_it_better"]
ROLES = ["", "", "lead", "bass", "Sub Bass", "drums", "Percussion", "pad", "Warm PAD", "chords", "鼓", "贝斯",
         "低音", "铺底", "keys", "808 kick"]
METRES = [(4, 4), (4, 4), (3, 4), (6, 8), (7, 8), (5, 4), (12, 8), (2, 2)]
RANGES = [(0, 127), (0, 127), (24, 59), (40, 88), (55, 103), (21, 108)]
MAJOR = [0, 2, 4, 5, 7, 9, 11]


def random_source(rng):
    count = rng.randint(2, 9)
    notes = []
    t = rng.choice([0, 0, 120, 250])
    for _ in range(count):
        length = rng.choice([120, 240, 480, 480, 960, 1920])
        channel = 1 if rng.random() < 0.85 else 2
        notes.append([rng.randint(30, 90), t, length, rng.randint(40, 120), channel])
        t += rng.choice([0, 240, 250, 480, 480, 960, 1000])
    return notes


def as_notes(sketch):
    return [dict(pitch=p, start=s, length=max(1, d), velocity=v, channel=c) for (p, s, d, v, c) in sketch]


# The change each operation asks for, tried for half of the candidates made
# from the source so that every contract is met as well as broken.
FITTING_CHANGE = {"humanize_velocity": "velocity", "humanize_timing": "nudge", "tighten_groove": "quantize",
                  "clean_overlaps": "unoverlap", "fit_instrument_range": "into_range", "reduce_density": "drop",
                  "increase_density": "add_inside", "extend": "add_after", "vary": "nudge", "reharmonize": "transpose",
                  "improve_voicing": "octave", "add_cc_expression": "same", "improve_articulation": "same"}


def mutate(rng, notes, o):
    notes = [dict(n) for n in notes]
    tpq = o["ticksPerQuarter"]
    kind = rng.choice(["same", "velocity", "velocity_all", "shift", "quantize", "drop", "drop_half", "add_after",
                       "add_inside", "octave", "transpose", "length", "retime_all", "random", "flat", "repeat"])
    fitting = FITTING_CHANGE.get(o["operation"].strip().lower())
    if fitting and rng.random() < 0.6:
        kind = fitting
    if kind == "nudge" and notes:
        rng.choice(notes)["start"] += rng.choice([10, -60, 120])
    elif kind == "unoverlap":
        for n in notes:
            later = [m["start"] for m in notes if m is not n and m["pitch"] == n["pitch"]
                     and m["channel"] == n["channel"] and m["start"] > n["start"]]
            if later and n["start"] + n["length"] > min(later):
                n["length"] = min(later) - n["start"]
    elif kind == "into_range":
        for n in notes:
            while n["pitch"] > o["highNote"] and n["pitch"] - 12 >= o["lowNote"]:
                n["pitch"] -= 12
            while n["pitch"] < o["lowNote"] and n["pitch"] + 12 <= o["highNote"]:
                n["pitch"] += 12
    elif kind == "velocity" and notes:
        rng.choice(notes)["velocity"] = rng.randint(1, 127)
    elif kind == "velocity_all":
        for n in notes:
            n["velocity"] = rng.randint(1, 127)
    elif kind == "shift" and notes:
        k = rng.choice([1, 10, 60, 119, 120, 121, 240, 241, -120, -121])
        rng.choice(notes)["start"] += k
    elif kind == "quantize":
        g = max(1, tpq // 4)
        for n in notes:
            n["start"] = round(n["start"] / g) * g
    elif kind == "drop" and notes:
        notes.pop(rng.randrange(len(notes)))
    elif kind == "drop_half":
        notes = notes[::2]
    elif kind == "add_after":
        last = max((n["start"] + n["length"] for n in notes), default=0)
        notes.append(dict(pitch=rng.randint(40, 80), start=last + rng.choice([0, 0, 240]), length=480,
                          velocity=rng.randint(40, 120), channel=1))
    elif kind == "add_inside":
        notes.append(dict(pitch=rng.randint(40, 80), start=rng.choice([0, 240, 480]), length=240,
                          velocity=rng.randint(40, 120), channel=1))
    elif kind == "octave" and notes:
        n = rng.choice(notes)
        n["pitch"] += rng.choice([-12, 12, -24, 1])
    elif kind == "transpose":
        shift = rng.choice([2, 12, 1, -5])
        for n in notes:
            n["pitch"] += shift
    elif kind == "length" and notes:
        rng.choice(notes)["length"] = rng.choice([1, 100, 240, 480, 3000])
    elif kind == "retime_all":
        for n in notes:
            n["start"] += rng.choice([-30, 0, 30, 100])
    elif kind == "random":
        notes = [dict(pitch=rng.randint(30, 90), start=rng.randrange(0, 4000, 120), length=rng.choice([120, 480, 960]),
                      velocity=rng.randint(40, 120), channel=rng.choice([1, 1, 1, 10, 3]))
                 for _ in range(rng.randint(0, 14))]
    elif kind == "flat":
        for n in notes:
            n["velocity"] = 100
    elif kind == "repeat" and notes:
        n = dict(rng.choice(notes))
        n["start"] += rng.choice([0, 60, 240])
        notes.append(n)
    for n in notes:
        n["pitch"] = min(max(n["pitch"], 0), 127)
        n["start"] = max(0, n["start"])
    return notes


def drum_pattern(rng):
    channel = 10 if rng.random() < 0.8 else 1
    lanes = rng.choice([[36, 38, 42], [49, 51], [49, 49, 49, 49], [33, 82, 60], [35, 40, 46, 81]])
    return [dict(pitch=rng.choice(lanes), start=i * 240, length=120, velocity=rng.randint(60, 127), channel=channel)
            for i in range(rng.randint(1, 12))]


def pad_pattern(rng):
    notes = []
    spacing = rng.choice([240, 960, 960])
    for i in range(rng.randint(1, 10)):
        start = i * spacing
        for p in rng.choice([[60, 64, 67], [60], [60, 72], [55, 62]]):
            notes.append(dict(pitch=p, start=start, length=rng.choice([240, 480, 960]), velocity=rng.randint(50, 90),
                              channel=1))
    return notes


def events_for(rng, notes, bars_ticks):
    events = []
    for n in notes:
        st = 0x90 | (n["channel"] - 1)
        events.append([n["start"], [st, n["pitch"], n["velocity"]]])
        if rng.random() < 0.02:
            continue  # unclosed note
        off = [0x80 | (n["channel"] - 1), n["pitch"], 0] if rng.random() < 0.8 else [st, n["pitch"], 0]
        events.append([n["start"] + n["length"], off])
    for _ in range(rng.choice([0, 0, 1, 2, 3])):
        controller = rng.choice([1, 11, 7, 1, 11])
        value = rng.choice([0, 127, 64, 100])
        events.append([rng.randrange(0, max(1, bars_ticks), 60), [0xB0 | rng.choice([0, 0, 1]), controller, value]])
    for _ in range(rng.choice([0, 0, 0, 1, 2])):
        value = rng.choice([8192, 8192, 0, 8000, 16383])
        events.append([rng.randrange(0, max(1, bars_ticks), 60), [0xE0 | rng.choice([0, 1, 15]), value & 0x7F, value >> 7]])
    if rng.random() < 0.1:
        events.append([0, [0xC0, 5]])
    events.sort(key=lambda e: e[0])  # stable: equal ticks keep the order above
    return events


def make_fixture(rng, number):
    op = OPERATIONS[number % len(OPERATIONS)]
    num, den = rng.choice(METRES)
    low, high = rng.choice(RANGES)
    o = dict(bars=rng.choice([1, 1, 2, 4]), timeSigNumerator=num, timeSigDenominator=den,
             ticksPerQuarter=rng.choice([960, 960, 960, 480]), targetRole=rng.choice(ROLES),
             fallbackRole=rng.choice(ROLES), operation=op, lowNote=low, highNote=high,
             allowedPitchClasses=[], sourceNotes=[], sourceNoteCount=0, sourceControllerEventCount=rng.choice([0, 0, 1, 3]),
             sourceArticulationEventCount=rng.choice([0, 0, 1, 2]), sourceSketchTruncated=False)
    mask_kind = rng.random()
    if mask_kind < 0.25:
        o["allowedPitchClasses"] = [(p + rng.randint(0, 11)) % 12 for p in MAJOR]
    elif mask_kind < 0.35:
        o["allowedPitchClasses"] = [12, -1, 23, 4]
    source = random_source(rng) if op not in ("generate_from_scratch",) and rng.random() < 0.9 else []
    if source and "clean_overlaps" in op and rng.random() < 0.7:
        first = source[0]
        source.insert(1, [first[0], first[1] + 60, first[2], first[3], first[4]])
    if source:
        o["sourceNotes"] = source
        o["sourceNoteCount"] = len(source)
        if rng.random() < 0.15:
            o["sourceSketchTruncated"] = True
            o["sourceNoteCount"] = len(source) + rng.choice([0, 1, 5])
    candidates = []
    bars_ticks = clip_length(o)
    for _ in range(rng.choice([1, 1, 2, 2, 3]) if number % 25 else 0):
        shape = rng.random()
        if shape < 0.6 and source:
            notes = mutate(rng, as_notes(source), o)
            if o["sourceSketchTruncated"] and rng.random() < 0.5:
                extra = o["sourceNoteCount"] - len(source)
                notes += [dict(pitch=100, start=50000 + k, length=10, velocity=90, channel=1) for k in range(extra)]
        elif shape < 0.75:
            notes = drum_pattern(rng)
        elif shape < 0.85:
            notes = pad_pattern(rng)
        else:
            notes = [dict(pitch=rng.randint(30, 90), start=rng.randrange(0, 4000, 120), length=rng.choice([120, 480, 960]),
                          velocity=rng.choice([100, rng.randint(40, 120)]), channel=rng.choice([1, 1, 1, 10, 3]))
                     for _ in range(rng.randint(0, 9))]
        candidates.append(dict(role=rng.choice(ROLES), articulations=rng.choice([0, 1, 2, 3]),
                               events=events_for(rng, notes, bars_ticks)))
    return dict(name="fixture %d (%s)" % (number, op.strip()), options=o, candidates=candidates)


def main():
    rng = random.Random(8108)
    fixtures = []
    for number in range(6 * len(OPERATIONS)):
        f = make_fixture(rng, number)
        cands = f["candidates"]
        o = f["options"]
        f["issues"] = check(cands, o)
        f["contract"] = [contract(quality_notes(c["events"]), o) for c in cands]
        f["scores"] = [score(c, o) for c in cands]
        fixtures.append(f)

    codes = {}
    for f in fixtures:
        for _, code, _ in f["issues"]:
            codes[code] = codes.get(code, 0) + 1
    verdicts = {}
    for f in fixtures:
        op = f["options"]["operation"].strip().lower()
        for v in f["contract"]:
            key = (op, v)
            verdicts[key] = verdicts.get(key, 0) + 1
    sys.stderr.write("codes: %s\n" % sorted(codes.items()))
    sys.stderr.write("contract verdicts: %s\n" % sorted(verdicts.items()))

    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "quality_golden.json")
    with open(path, "w", encoding="utf-8") as out:
        json.dump(dict(fixtures=fixtures), out, ensure_ascii=False, separators=(",", ":"))
        out.write("\n")


if __name__ == "__main__":
    main()
