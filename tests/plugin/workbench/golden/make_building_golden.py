#!/usr/bin/python3
"""Expected clip summaries and built requests for the request builder.

Written independently of the C++ code, from the description of the clip
summary (metrics, replay fingerprint, bars from tick 0, pitch classes outside
channel 10, last-in-first-out note pairing, the 64 and 32 bounds and the two
truncation flags) and of the builder (output length per operation, effective
target role, locked or deterministic seed). The request text form and the
seed come from the request tests' make_request_golden.py. Each clip is given
as its events (tick and message bytes, in buffer order) so that the C++ test
builds the very same buffer. Run with /usr/bin/python3; the output is checked
in as building_golden.json beside this script:

    /usr/bin/python3 make_building_golden.py > building_golden.json
"""

import copy
import json
import os
import sys

# The request model's reference sits with the request tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "request", "golden"))
import make_request_golden as rg  # noqa: E402

TICKS_PER_QUARTER = 960
NOTE_SKETCH_LIMIT = 64
EXPRESSION_SKETCH_LIMIT = 32
MAX_OUTPUT_BARS = 4096

OPERATIONS = [
    "generate_from_scratch", "vary", "extend", "reharmonize", "generate_bass",
    "generate_pad", "generate_drums", "generate_chords", "generate_accompaniment",
    "improve_voicing", "humanize_timing", "humanize_velocity", "tighten_groove",
    "reduce_density", "increase_density", "fit_instrument_range", "clean_overlaps",
    "add_cc_expression", "improve_articulation",
]
PITCH_PRESERVING = {
    "humanize_velocity", "humanize_timing", "tighten_groove", "clean_overlaps",
    "fit_instrument_range", "reduce_density", "increase_density",
    "add_cc_expression", "improve_articulation",
}
FIXED_ROLES = {"generate_drums": "drums", "generate_bass": "bass",
               "generate_pad": "pad", "generate_chords": "chords"}


# ---------------------------------------------------------------- clips

class Clip:
    def __init__(self, name, clip_id, role):
        self.name = name
        self.id = clip_id
        self.role = role
        self.events = []          # (tick, bytes), kept stable by tick
        self.articulations = []   # (tick, duration, name, channel)

    def add(self, tick, *data):
        self.events.append((tick, list(data)))
        return self

    def note(self, pitch, start, end, channel=1, velocity=100):
        self.add(start, 0x90 | (channel - 1), pitch, velocity)
        self.add(end, 0x80 | (channel - 1), pitch, 64)
        return self

    def ordered(self):
        return sorted(self.events, key=lambda e: e[0])  # stable: ties keep their order

    def describe(self):
        return {
            "name": self.name, "id": self.id, "role": self.role,
            "events": [[t, d] for t, d in self.ordered()],
            "articulations": [list(a) for a in self.articulations],
        }


def metrics(events):
    note_ons = controllers = bends = 0
    lowest, highest = None, None
    start = end = 0
    seen = False
    for tick, data in events:
        nibble = data[0] >> 4
        if nibble == 0x9 and len(data) >= 3 and data[2] > 0:
            kind = "on"
        elif nibble in (0x8, 0x9):
            kind = "off"
        elif nibble == 0xB:
            kind = "cc"
        elif nibble == 0xE:
            kind = "bend"
        else:
            continue
        if not seen:
            start = tick
        seen = True
        end = max(end, tick)
        if kind == "on":
            note_ons += 1
            lowest = data[1] if lowest is None else min(lowest, data[1])
            highest = data[1] if highest is None else max(highest, data[1])
        elif kind == "cc":
            controllers += 1
        elif kind == "bend":
            bends += 1
    return {
        "noteOns": note_ons, "controllerEvents": controllers, "pitchBendEvents": bends,
        "minNote": -1 if lowest is None else lowest, "maxNote": -1 if highest is None else highest,
        "startTick": start, "endTick": end, "durationTicks": max(0, end - start) if seen else 0,
    }


def replay_fingerprint(events):
    data = bytearray()
    for tick, message in events:
        data += (tick & 0xFFFFFFFF).to_bytes(4, "little")
        data += len(message).to_bytes(4, "little")
        data += bytes(message)
    return rg.hex16(rg.fnv1a64(data))


def clip_bars(end_tick, numerator, denominator, fallback_bars):
    if end_tick < 1:
        return max(1, fallback_bars)
    ticks_per_bar = (4 * TICKS_PER_QUARTER // max(1, denominator)) * max(1, numerator)
    if ticks_per_bar == 0:
        ticks_per_bar = 1
    return max(1, -(-end_tick // ticks_per_bar))


def summarize(clip, numerator, denominator, fallback_bars):
    events = clip.ordered()
    m = metrics(events)
    imported = clip.role == "imported-midi"
    assert not imported, "the role inference is not modelled here"
    source_role = clip.role

    pitch_classes = sorted({d[1] % 12 for _, d in events
                            if d[0] >> 4 == 0x9 and d[2] > 0 and (d[0] & 0x0F) != 9})

    active, notes, controllers, bends = [], [], [], []
    for tick, d in events:
        status, channel = d[0] >> 4, (d[0] & 0x0F) + 1
        if status == 0x9 and d[2] > 0:
            active.append({"pitch": d[1], "channel": channel, "tick": tick, "velocity": d[2]})
        elif status == 0x8 or (status == 0x9 and d[2] == 0):
            for i in range(len(active) - 1, -1, -1):
                if active[i]["pitch"] == d[1] and active[i]["channel"] == channel:
                    found = active.pop(i)
                    if len(notes) < NOTE_SKETCH_LIMIT:
                        notes.append(rg.note(found["pitch"], found["tick"], max(1, tick - found["tick"]),
                                             found["velocity"], channel))
                    break
        elif status == 0xB and len(controllers) < EXPRESSION_SKETCH_LIMIT:
            controllers.append(rg.controller(d[1], tick, d[2], channel))
        elif status == 0xE and len(bends) < EXPRESSION_SKETCH_LIMIT:
            bends.append(rg.pitch_bend(tick, d[2] * 128 + d[1], channel))

    articulations = [rg.articulation(*a) for a in clip.articulations[:EXPRESSION_SKETCH_LIMIT]]

    return rg.clip(
        id=clip.id, contentFingerprint=replay_fingerprint(events), role=clip.role,
        sourceRole=source_role, bars=clip_bars(m["endTick"], numerator, denominator, fallback_bars),
        source="dragged-midi" if imported else "selected-candidate",
        noteCount=m["noteOns"], controllerEvents=m["controllerEvents"],
        pitchBendEvents=m["pitchBendEvents"], articulationEvents=len(clip.articulations),
        startTick=m["startTick"], endTick=m["endTick"], durationTicks=m["durationTicks"],
        minNote=m["minNote"], maxNote=m["maxNote"], pitchClasses=pitch_classes,
        noteSketch=notes, controllerSketch=controllers, pitchBendSketch=bends,
        articulationSketch=articulations,
        noteSketchTruncated=m["noteOns"] > NOTE_SKETCH_LIMIT,
        expressionSketchTruncated=(m["controllerEvents"] > EXPRESSION_SKETCH_LIMIT
                                   or m["pitchBendEvents"] > EXPRESSION_SKETCH_LIMIT
                                   or len(clip.articulations) > EXPRESSION_SKETCH_LIMIT),
    )


def fixture_clips():
    clips = {}

    # A phrase from tick 1920: overlapping same-key notes, a drum hit on
    # channel 10 (sketched, but no pitch class), a controller, a bend and two
    # articulation markers.
    phrase = Clip("phrase", "cand-phrase", "melody")
    phrase.add(1920, 0x90, 62, 100)
    phrase.add(2400, 0x90, 62, 80)      # second D4 opens over the first
    phrase.add(2880, 0x80, 62, 0)       # closes the newer one (2400)
    phrase.add(3360, 0x90, 62, 0)       # note-on velocity 0 closes the older one (1920)
    phrase.note(42, 1920, 2000, channel=10, velocity=90)
    phrase.note(69, 3840, 6000, channel=2, velocity=70)
    phrase.add(2000, 0xB1, 11, 90)
    phrase.add(4000, 0xE1, 0x05, 0x50)  # 0x50 * 128 + 5
    phrase.add(5000, 0x81, 99, 0)       # closes nothing
    phrase.articulations = [(1920, 480, "legato", 1), (3840, 240, "staccato·短", 2)]
    clips[phrase.name] = phrase

    exact = Clip("exactBounds", "cand-exact", "chords")
    for i in range(64):
        exact.note(48 + i % 24, i * 120, i * 120 + 100, channel=1 + i % 3)
    for i in range(32):
        exact.add(i * 60, 0xB0, 1, i * 4)
        exact.add(i * 60 + 30, 0xE0, i, 64)
        exact.articulations.append((i * 60, 30, "a%d" % i, 1))
    clips[exact.name] = exact

    over = Clip("overBounds", "cand-over", "bass")
    for i in range(65):
        over.note(36 + i % 12, i * 240, i * 240 + 200)
    for i in range(33):
        over.add(i * 10, 0xB0, 74, 127 - i)
    clips[over.name] = over

    bends = Clip("manyBends", "cand-bends", "pad")
    bends.note(60, 0, 1920)
    for i in range(33):
        bends.add(i * 20, 0xE2, 0, 64 + i)
    clips[bends.name] = bends

    open_end = Clip("openAtEnd", "cand-open", "")
    open_end.note(72, 0, 480)
    open_end.add(960, 0x90, 74, 100)    # never closed
    clips[open_end.name] = open_end

    at_zero = Clip("allAtZero", "cand-zero", "unknown")
    at_zero.add(0, 0xB0, 7, 100)
    at_zero.add(0, 0xE0, 0, 64)
    clips[at_zero.name] = at_zero

    three = Clip("threeBars", "cand-three", "melody")
    for i, pitch in enumerate([60, 62, 64, 65, 67, 69, 71, 72, 74, 76, 77]):
        three.note(pitch, i * 960, i * 960 + 900)   # ends at 10460: 3 bars of 4/4
    clips[three.name] = three

    five = Clip("fiveBars", "cand-five", "unknown")
    five.note(50, 0, 960).note(53, 8000, 8960).note(57, 15000, 15360 + 3000)
    clips[five.name] = five

    long_clip = Clip("threeThousandBars", "cand-long", "melody")
    long_clip.note(60, 0, 960).note(64, 2999 * 3840, 2999 * 3840 + 1)
    clips[long_clip.name] = long_clip

    return clips


SUMMARY_CASES = [
    ("phrase", 4, 4, 8),
    ("phrase", 6, 8, 8),
    ("phrase", 2, 4, 8),
    ("exactBounds", 4, 4, 8),
    ("overBounds", 4, 4, 8),
    ("manyBends", 4, 4, 8),
    ("openAtEnd", 4, 4, 8),
    ("allAtZero", 4, 4, 5),
    ("allAtZero", 4, 4, -3),
    ("threeBars", 4, 4, 8),
    ("fiveBars", 4, 4, 8),
    ("threeThousandBars", 4, 4, 8),
    ("threeBars", 7, 0, 8),       # a zero denominator counts as 1
    ("threeBars", 1, 8192, 8),    # 3840 / 8192 = 0 ticks per bar: 1
]


# ---------------------------------------------------------------- builder

def requires_clip(op):
    return op in OPERATIONS and op != "generate_from_scratch"


def output_bars(operation, clip_bars_value, bars):
    op = operation.strip().lower()
    clip_bars_value = max(1, clip_bars_value)
    if "extend" in op:
        return min(MAX_OUTPUT_BARS, max(2 * clip_bars_value, bars))
    covers = requires_clip(op) and (op in PITCH_PRESERVING
                                    or not any(w in op for w in ("generate_", "add_", "support")))
    return max(clip_bars_value, bars) if covers else bars


def target_role(request):
    op = request["operation"].strip().lower()
    if op in FIXED_ROLES:
        return FIXED_ROLES[op]
    if (requires_clip(op) and op not in ("generate_accompaniment", "reharmonize")
            and request["inputClips"]):
        role = request["inputClips"][0]["sourceRole"].strip()
        if role and role not in ("unknown", "imported-midi"):
            return role
    return request["userIntent"]["role"].strip()


def build_input(name, operation, clip_name, bars, user_role="lead", locked_seed=0,
                numerator=4, denominator=4, bpm=118.5):
    tagged = clip_name is not None
    return {
        "name": name,
        "clip": clip_name,
        "lockedSeed": locked_seed,
        "requestId": "tavo-melody-1765000000000",
        "operation": operation,
        "hostContext": {
            "bpm": rg.Double(bpm), "timeSigNumerator": numerator, "timeSigDenominator": denominator,
            "loopBars": bars, "playheadBars": rg.Double(0.0), "projectKeyAvailable": False,
            "projectKeyRoot": "", "projectScale": "",
            "projectKeySource": "not-provided-by-standard-host",
        },
        "musicContext": {
            "keyRoot": "D", "scale": "小调",
            "source": "selected-candidate" if tagged else "manual",
            "keySource": "selected-candidate-inferred-or-edited" if tagged else "manual-piano",
            "allowedPitchClasses": [0, 2, 4, 5, 7, 9, 10],
            "chordProgression": "Dm | Gm | A7" if tagged else "",
        },
        "userIntent": {
            "styles": ["流行"], "emotions": ["温暖"], "role": user_role, "instrument": "钢琴",
            "density": "中等", "groove": "摇摆", "complexity": rg.Double(0.78),
            "variationAmount": rg.Double(0.25), "prompt": "明亮一点",
        },
        "outputSpec": {"bars": bars, "candidates": 1, "format": "midi"},
    }


def build_request(build, clips):
    request = rg.default_request(build["requestId"], 0)
    request["operation"] = build["operation"]
    for group in ("hostContext", "musicContext", "userIntent", "outputSpec"):
        request[group] = copy.deepcopy(build[group])
    if build["clip"] is not None:
        host = build["hostContext"]
        summary = summarize(clips[build["clip"]], host["timeSigNumerator"], host["timeSigDenominator"],
                            build["outputSpec"]["bars"])
        request["inputClips"] = [summary]
        request["outputSpec"]["bars"] = output_bars(request["operation"], summary["bars"],
                                                    request["outputSpec"]["bars"])
    request["userIntent"]["role"] = target_role(request)
    request["seed"] = build["lockedSeed"] if build["lockedSeed"] >= 1 else rg.deterministic_seed(request)
    return request


def build_cases():
    cases = [build_input("op-generate_from_scratch", "generate_from_scratch", None, 2)]
    cases += [build_input("op-" + op, op, "threeBars", 2) for op in OPERATIONS[1:]]
    cases += [
        build_input("extend-selector-4", "extend", "threeBars", 4),
        build_input("extend-selector-8", "extend", "threeBars", 8),
        build_input("extend-3000-bars", "extend", "threeThousandBars", 8),
        build_input("extend-spaced-capitals", " EXTEND ", "threeBars", 2),
        build_input("vary-five-bars", "vary", "fiveBars", 2),
        build_input("bass-five-bars", "generate_bass", "fiveBars", 2),
        build_input("cc-five-bars", "add_cc_expression", "fiveBars", 2),
        build_input("vary-unknown-source-role", "vary", "fiveBars", 8, user_role="  counter line "),
        build_input("reharmonize-keeps-user-role", "reharmonize", "phrase", 8, user_role="pad"),
        build_input("drums-over-phrase", "generate_drums", "phrase", 8),
        build_input("phrase-six-eight", "vary", "phrase", 2, numerator=6, denominator=8),
        build_input("locked-seed", "vary", "phrase", 8, locked_seed=1234),
        build_input("locked-seed-from-scratch", "generate_from_scratch", None, 4, locked_seed=2147483646),
        build_input("exact-bounds-clean", "clean_overlaps", "exactBounds", 1),
        build_input("over-bounds-bass", "generate_bass", "overBounds", 4),
    ]
    return cases


def main():
    clips = fixture_clips()
    summaries = []
    for clip_name, numerator, denominator, fallback in SUMMARY_CASES:
        summaries.append({
            "clip": clip_name, "timeSigNumerator": numerator, "timeSigDenominator": denominator,
            "fallbackBars": fallback,
            "summary": summarize(clips[clip_name], numerator, denominator, fallback),
        })

    requests = []
    for build in build_cases():
        request = build_request(build, clips)
        requests.append({
            "input": build,
            "text": rg.text_form(request),
            "seed": request["seed"],
            "outputBars": request["outputSpec"]["bars"],
            "role": request["userIntent"]["role"],
        })

    output = {
        "clips": [clip.describe() for clip in clips.values()],
        "summaries": summaries,
        "requests": requests,
    }
    json.dump(output, sys.stdout, indent=2, ensure_ascii=True)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
