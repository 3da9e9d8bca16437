#!/usr/bin/python3
"""Expected data objects of the six usage-event builders, written from the
event data format independently of the C++ code: the request summary's 32
keys in order, the clip metrics counted from the clip's raw MIDI events, the
generation metadata keys under their conditions, and the builder-specific
keys after them.

Prints one case per line: builder name, a tab, the object as compact JSON
(raw UTF-8, no blanks). The C++ test builds the same inputs (see
TelemetryEventDataTests.cpp) and compares its compact JSON text.

    /usr/bin/python3 make_event_data_golden.py > event_data_golden.txt
"""

import json

MARKER = "QQ-MARKER-7c1e"
TIER_NAMES = ["Lumo", "Vantor", "Zentra"]


def default_request():
    return {
        "schemaVersion": 2, "requestId": "", "seed": 1, "operation": "",
        "host": {"bpm": 120.0, "num": 4, "den": 4},
        "music": {"keyRoot": "C", "scale": "minor", "keySource": "manual-piano",
                  "allowed": [], "chords": ""},
        "intent": {"styles": [], "emotions": [], "role": "", "instrument": "",
                   "density": "", "groove": "", "complexity": 0.5,
                   "variationAmount": 0.5, "prompt": ""},
        "clips": [],
        "output": {"bars": 8, "candidates": 1, "format": "midi"},
    }


def rich_request():
    r = default_request()
    r["requestId"] = "tavo-melody-1760000000123"
    r["seed"] = 1234567891
    r["operation"] = "extend_phrase"
    r["host"] = {"bpm": 123.5, "num": 7, "den": 8}
    r["music"] = {"keyRoot": "D", "scale": "多利亚", "keySource": "inferred-from-midi",
                  "allowed": [2, 4, 5, 7, 9, 11, 0], "chords": "Dm7 | G7 " + MARKER}
    r["intent"] = {"styles": ["Lo-fi", "城市流行"], "emotions": ["温暖"],
                   "role": "melody", "instrument": "钢琴", "density": "中等",
                   "groove": "摇摆", "complexity": 0.35, "variationAmount": 1.0,
                   "prompt": "温柔的夜晚 " + MARKER}
    r["clips"] = [
        {"noteCount": 12, "controllerEvents": 3, "pitchBendEvents": 2,
         "articulationEvents": 1, "noteTrunc": False, "exprTrunc": False},
        {"noteCount": 70, "controllerEvents": 0, "pitchBendEvents": 5,
         "articulationEvents": 0, "noteTrunc": True, "exprTrunc": False},
    ]
    r["output"] = {"bars": 16, "candidates": 1, "format": "midi"}
    return r


def summary(r, tier):
    i, m, h, o = r["intent"], r["music"], r["host"], r["output"]
    clips = r["clips"]
    return [
        ("product", "tavo_melody"),
        ("schemaVersion", r["schemaVersion"]),
        ("requestId", r["requestId"]),
        ("operation", r["operation"]),
        ("modelTier", TIER_NAMES[tier]),
        ("promptLength", len(i["prompt"])),  # code points
        ("styles", list(i["styles"])),
        ("emotions", list(i["emotions"])),
        ("role", i["role"]),
        ("instrument", i["instrument"]),
        ("density", i["density"]),
        ("groove", i["groove"]),
        ("complexity", float(i["complexity"])),
        ("variationAmount", float(i["variationAmount"])),
        ("keyRoot", m["keyRoot"]),
        ("scale", m["scale"]),
        ("keySource", m["keySource"]),
        ("allowedPitchClasses", list(m["allowed"])),
        ("allowedPitchClassCount", len(m["allowed"])),
        ("hasChordProgression", m["chords"].strip() != ""),
        ("hostBpm", float(h["bpm"])),
        ("timeSigNumerator", h["num"]),
        ("timeSigDenominator", h["den"]),
        ("outputBars", o["bars"]),
        ("outputCandidates", o["candidates"]),
        ("outputFormat", o["format"]),
        ("inputClipCount", len(clips)),
        ("inputNoteCount", sum(c["noteCount"] for c in clips)),
        ("inputControllerEvents", sum(c["controllerEvents"] for c in clips)),
        ("inputPitchBendEvents", sum(c["pitchBendEvents"] for c in clips)),
        ("inputArticulationEvents", sum(c["articulationEvents"] for c in clips)),
        ("inputSketchTruncated", any(c["noteTrunc"] or c["exprTrunc"] for c in clips)),
    ]


def metrics(candidate):
    """Counts from raw (tick, bytes) events, in tick order."""
    on = off = cc = bend = 0
    notes = []
    ticks = []
    for tick, data in candidate["events"]:
        kind = data[0] >> 4
        if kind == 0x9 and data[2] > 0:
            on += 1
            notes.append(data[1])
        elif kind == 0x8 or (kind == 0x9 and data[2] == 0):
            off += 1
        elif kind == 0xB:
            cc += 1
        elif kind == 0xE:
            bend += 1
        else:
            continue
        ticks.append(tick)
    start = ticks[0] if ticks else 0
    end = max(ticks) if ticks else 0
    return dict([
        ("noteOns", on), ("noteOffs", off), ("controllerEvents", cc),
        ("pitchBendEvents", bend),
        ("articulationEvents", len(candidate["articulations"])),
        ("startTick", start), ("endTick", end), ("durationTicks", end - start),
        ("minNote", min(notes) if notes else -1),
        ("maxNote", max(notes) if notes else -1),
    ])


def metadata(g):
    pairs = []
    for key in ("gatewayModel", "providerModel", "reasoningEffort", "serviceTier", "responseId"):
        if g[key] != "":
            pairs.append((key, g[key]))
    if g["elapsedMs"] >= 0:
        pairs.append(("elapsedMs", g["elapsedMs"]))
    pairs.append(("replayCacheHit", g["replayCacheHit"]))
    for key in ("promptTokens", "completionTokens", "totalTokens"):
        if g[key] >= 0:
            pairs.append((key, g[key]))
    return pairs


def default_generation():
    return {"source": "", "modelTier": "", "gatewayModel": "", "providerModel": "",
            "reasoningEffort": "", "serviceTier": "", "requestId": "",
            "requestFingerprint": "", "resultMidiFingerprint": "", "responseId": "",
            "elapsedMs": -1, "replayCacheHit": False, "promptTokens": -1,
            "completionTokens": -1, "totalTokens": -1}


BASS = {
    "role": "bass",
    "events": [
        (0, [0x90, 40, 100]), (480, [0x80, 40, 0]), (480, [0xB0, 1, 64]),
        (960, [0x90, 43, 90]), (1440, [0x90, 43, 0]), (1500, [0xE0, 0, 72]),
    ],
    "articulations": ["a", "b"],
    "generation": dict(default_generation(), source=MARKER, modelTier=MARKER,
                       gatewayModel="tavo-lumo-1", reasoningEffort="low",
                       requestId=MARKER, requestFingerprint=MARKER,
                       resultMidiFingerprint=MARKER, responseId="resp_42",
                       elapsedMs=0, replayCacheHit=True, promptTokens=10,
                       totalTokens=120),
}

PAD = {
    "role": "pad",
    "events": [
        (240, [0x91, 60, 70]), (240, [0x91, 64, 71]), (240, [0x91, 67, 72]),
        (3840, [0x81, 60, 0]), (3840, [0x81, 64, 0]), (3840, [0x81, 67, 0]),
    ],
    "articulations": [],
    "generation": dict(default_generation(), gatewayModel="tavo-zentra-2",
                       providerModel="provider-x", serviceTier="priority",
                       elapsedMs=8123, completionTokens=640),
}

IMPORTED = {
    "role": "unknown",
    "events": [(100, [0xB2, 64, 127]), (400, [0xB2, 64, 0])],
    "articulations": [],
    "generation": default_generation(),
}


def obj(pairs):
    return dict(pairs)


def candidate_selected(index, c):
    return [("product", "tavo_melody"), ("selectedCandidateIndex", index),
            ("candidateRole", c["role"]), ("candidateMetrics", metrics(c))] + metadata(c["generation"])


def cases():
    rich, plain = rich_request(), default_request()
    plain["operation"] = "generate_from_scratch"
    plain["music"]["chords"] = "   "

    completed_set, selected_index = [BASS, PAD], 5
    chosen = completed_set[min(max(selected_index, 0), len(completed_set) - 1)]

    error = "  " + "错" * 600 + "  "

    yield "session_start", summary(rich, 1) + [("eventPhase", "session_start")]
    yield "generate_requested", summary(plain, 0) + [("eventPhase", "requested")]
    yield "generate_completed", summary(rich, 2) + [
        ("eventPhase", "completed"), ("candidateCount", len(completed_set)),
        ("selectedCandidateIndex", selected_index),
        ("selectedCandidateRole", chosen["role"]),
        ("selectedCandidateMetrics", metrics(chosen))] + metadata(chosen["generation"])
    yield "generate_failed", summary(plain, 1) + [
        ("eventPhase", "failed"), ("error", error.strip()[:512])]
    yield "candidate_selected", candidate_selected(3, BASS)
    yield "import_midi", candidate_selected(0, IMPORTED) + [("eventPhase", "import_midi")]


if __name__ == "__main__":
    for name, pairs in cases():
        text = json.dumps(obj(pairs), ensure_ascii=False, separators=(",", ":"))
        assert MARKER not in text and "1234567891" not in text
        print(name + "\t" + text)
