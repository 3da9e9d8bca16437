#!/usr/bin/python3
"""Expected text forms, seeds and fingerprints of three generation requests.

Written independently of the C++ code, from the description of the request's
JSON form (key names and order, value kinds), its multi-line text layout and
the identity rules (canonical copy, 64-bit FNV-1a seed and two-lane
fingerprint). Run with /usr/bin/python3; the output is checked in as
request_golden.json beside this script:

    /usr/bin/python3 make_request_golden.py > request_golden.json
"""

import copy
import json
import math
import sys

FNV_BASIS = 0xCBF29CE484222325
FNV_LANE_B_BASIS = 0x6C62272E07BB0142
FNV_PRIME = 0x100000001B3
MASK64 = (1 << 64) - 1

TIER_PREFIXES = ["Lumo", "Vantor"]


# ---------------------------------------------------------------- hashing

def fnv1a64(data, basis=FNV_BASIS):
    h = basis
    for b in data:
        h ^= b
        h = (h * FNV_PRIME) & MASK64
    return h


def hex16(value):
    return "%016x" % value


# ---------------------------------------------------------------- text form

class Double(float):
    """A value that the JSON form carries as a double."""


def escape_string(text):
    out = []
    for ch in text:
        code = ord(ch)
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif ch == "\b":
            out.append("\\b")
        elif ch == "\f":
            out.append("\\f")
        elif ch == "\t":
            out.append("\\t")
        elif ch == "\r":
            out.append("\\r")
        elif ch == "\n":
            out.append("\\n")
        elif code < 32:
            out.append("\\u%04x" % code)
        else:
            out.append(ch)  # raw, written as UTF-8 bytes
    return '"' + "".join(out) + '"'


def format_double(value):
    if not math.isfinite(value):
        raise ValueError("fixtures hold finite doubles only")
    if float(value).is_integer():
        return "%d.0" % int(value)
    text = "%.15f" % value
    return text.rstrip("0")


NEWLINE = "\r\n"
INDENT = 2


def write_value(value, level):
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, Double):
        return format_double(value)
    if isinstance(value, int):
        return str(value)
    if isinstance(value, str):
        return escape_string(value)
    if isinstance(value, list):
        if not value:
            return "[]"
        inner = " " * (level + INDENT)
        items = [inner + write_value(v, level + INDENT) for v in value]
        return "[" + NEWLINE + ("," + NEWLINE).join(items) + NEWLINE + " " * level + "]"
    if isinstance(value, dict):
        inner = " " * (level + INDENT)
        members = [inner + escape_string(k) + ": " + write_value(v, level + INDENT)
                   for k, v in value.items()]
        return "{" + NEWLINE + ("," + NEWLINE).join(members) + NEWLINE + " " * level + "}"
    raise TypeError(type(value))


def text_form(request):
    return write_value(request, 0)


# ---------------------------------------------------------------- records

def default_request(request_id, seed):
    return {
        "schemaVersion": 2,
        "requestId": request_id,
        "seed": seed,
        "operation": "",
        "hostContext": {
            "bpm": Double(120.0),
            "timeSigNumerator": 4,
            "timeSigDenominator": 4,
            "loopBars": 8,
            "playheadBars": Double(0.0),
            "projectKeyAvailable": False,
            "projectKeyRoot": "",
            "projectScale": "",
            "projectKeySource": "not-provided-by-standard-host",
        },
        "musicContext": {
            "keyRoot": "C",
            "scale": "minor",
            "source": "manual",
            "keySource": "manual-piano",
            "allowedPitchClasses": [],
            "chordProgression": "",
        },
        "userIntent": {
            "styles": [],
            "emotions": [],
            "role": "",
            "instrument": "",
            "density": "",
            "groove": "",
            "complexity": Double(0.5),
            "variationAmount": Double(0.5),
            "prompt": "",
        },
        "inputClips": [],
        "outputSpec": {"bars": 8, "candidates": 1, "format": "midi"},
    }


def clip(**fields):
    result = {
        "id": "", "contentFingerprint": "", "role": "", "sourceRole": "", "bars": 0, "source": "",
        "noteCount": 0, "controllerEvents": 0, "pitchBendEvents": 0, "articulationEvents": 0,
        "startTick": 0, "endTick": 0, "durationTicks": 0, "minNote": -1, "maxNote": -1,
        "pitchClasses": [], "noteSketch": [], "controllerSketch": [], "pitchBendSketch": [],
        "articulationSketch": [], "noteSketchTruncated": False, "expressionSketchTruncated": False,
    }
    for key, value in fields.items():
        assert key in result, key
        result[key] = value
    return result


def note(pitch, start, duration, velocity, channel):
    return {"pitch": pitch, "startTick": start, "durationTicks": duration, "velocity": velocity, "channel": channel}


def controller(number, tick, value, channel):
    return {"controller": number, "tick": tick, "value": value, "channel": channel}


def pitch_bend(tick, value, channel):
    return {"tick": tick, "value": value, "channel": channel}


def articulation(tick, duration, name, channel):
    return {"tick": tick, "durationTicks": duration, "name": name, "channel": channel}


def default_fixture():
    return default_request("tavo-melody-1700000000000", 0)


def rich_fixture():
    r = default_request("tavo-melody-1718000000123", -7)
    r["operation"] = " Vary "
    r["hostContext"].update({
        "bpm": Double(96.5), "timeSigNumerator": 7, "timeSigDenominator": 8, "loopBars": 4,
        "projectKeyAvailable": True, "projectKeyRoot": "D", "projectScale": "dorian",
    })
    r["musicContext"].update({
        "keyRoot": "D", "scale": "多利亚", "source": "dragged-midi",
        "keySource": "dragged-midi-inferred-or-edited",
        "allowedPitchClasses": [2, 4, 5, 7, 9, 11, 0], "chordProgression": "Dm7 | G7 | Cmaj7",
    })
    r["userIntent"].update({
        "styles": ["lo-fi", "爵士"],
        "emotions": ["温暖", 'say "hi"'],
        "role": "melody",
        "instrument": "Electric Piano",
        "density": "中等",
        "groove": "swing\\shuffle",
        "complexity": Double(0.78),
        "variationAmount": Double(0.25),
        "prompt": '写一段旋律，\n带一点\t摇摆 "感"\r\n结束',
    })
    r["inputClips"] = [
        clip(id="import-1", contentFingerprint="0123456789abcdef", role="imported-midi",
             sourceRole=" melody ", bars=2, source="dragged-midi", noteCount=3,
             controllerEvents=1, pitchBendEvents=1, articulationEvents=1,
             startTick=0, endTick=3840, durationTicks=3840, minNote=62, maxNote=69,
             pitchClasses=[2, 5, 9],
             noteSketch=[note(62, 0, 480, 100, 1), note(65, 480, 480, 90, 1), note(69, 960, 960, 80, 2)],
             controllerSketch=[controller(1, 0, 64, 1)],
             pitchBendSketch=[pitch_bend(240, 8192, 1)],
             articulationSketch=[articulation(0, 480, "legato", 1)]),
        clip(id="cand-2", contentFingerprint="fedcba9876543210", role="bass", sourceRole="",
             bars=1, source="selected-candidate", noteCount=70, controllerEvents=40,
             startTick=0, endTick=1920, durationTicks=1920, minNote=36, maxNote=48,
             pitchClasses=[0, 7],
             noteSketch=[note(36, 0, 240, 110, 3), note(43, 240, 240, 96, 3)],
             articulationSketch=[articulation(0, 240, "staccato·短", 3)],
             noteSketchTruncated=True, expressionSketchTruncated=True),
    ]
    r["outputSpec"]["bars"] = 4
    return r


def locked_seed_fixture():
    r = default_request("tavo-melody-1719999999999", 2024061)
    r["operation"] = "generate_from_scratch"
    r["hostContext"]["bpm"] = Double(140.0)
    r["userIntent"].update({"styles": ["trap"], "role": "bass", "instrument": "808",
                            "density": "sparse", "complexity": Double(0.25)})
    return r


# ---------------------------------------------------------------- identity

def canonical(request):
    c = copy.deepcopy(request)
    c["requestId"] = ""
    c["hostContext"]["projectKeySource"] = ""
    c["musicContext"]["source"] = ""
    c["musicContext"]["keySource"] = ""
    for entry in c["inputClips"]:
        entry["id"] = ""
        entry["source"] = ""
        trimmed = entry["sourceRole"].strip()
        if trimmed:
            entry["role"] = trimmed
    return c


def deterministic_seed(request):
    c = canonical(request)
    c["seed"] = 0
    low31 = fnv1a64(text_form(c).encode("utf-8")) & 0x7FFFFFFF
    return low31 if low31 != 0 else 1


def fingerprint(request, prefix):
    c = canonical(request)
    if c["seed"] <= 0:
        c["seed"] = deterministic_seed(c)
    data = prefix.encode("utf-8") + b"\n" + text_form(c).encode("utf-8")
    return hex16(fnv1a64(data)) + hex16(fnv1a64(data, FNV_LANE_B_BASIS))


def describe(name, request):
    return {
        "name": name,
        "text": text_form(request),
        "textBytes": len(text_form(request).encode("utf-8")),
        "seed": deterministic_seed(request),
        "fingerprints": {p: fingerprint(request, p) for p in TIER_PREFIXES},
    }


def main():
    abc = b"abc"
    output = {
        "fnv1a": {
            "abcLaneA": hex16(fnv1a64(abc)),
            "abcLaneB": hex16(fnv1a64(abc, FNV_LANE_B_BASIS)),
            "abcLow31": fnv1a64(abc) & 0x7FFFFFFF,
            "emptyLaneA": hex16(fnv1a64(b"")),
            "emptyLaneB": hex16(fnv1a64(b"", FNV_LANE_B_BASIS)),
        },
        "fixtures": [
            describe("default", default_fixture()),
            describe("rich", rich_fixture()),
            describe("lockedSeed", locked_seed_fixture()),
        ],
    }
    json.dump(output, sys.stdout, indent=2, ensure_ascii=True)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
