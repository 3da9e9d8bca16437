#!/usr/bin/python3
"""Independent reference for the plug-in's saved host state.

Builds, from the format's description alone, the block the processor must
write for one fixed session: JUCE's binary XML envelope (magic 0x21324356
little-endian, text length little-endian, the single-line document with JUCE's
XML header, a zero byte) around the "TavoMelodyState" document, each clip a
one-track format 1 Standard MIDI File at 960 ticks per quarter note (variable
length deltas, running status, end-of-track) in standard Base64.

Prints the document text on the first line and the whole block as hex on the
second. The C++ fixture in SavedStateTests.cpp holds the same session.
"""
import base64
import struct

# Characters JUCE's XML writer copies as they are; every other one (including
# every non-ASCII character) is escaped.
LEGAL = set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
            " .,;:-()_+=?!$#@[]/|*%~{}'\\")
NAMED = {"&": "&amp;", '"': "&quot;", ">": "&gt;", "<": "&lt;"}


def escape(text):
    out = []
    for ch in text:
        if ch in LEGAL:
            out.append(ch)
        elif ch in NAMED:
            out.append(NAMED[ch])
        else:
            out.append("&#%d;" % ord(ch))
    return "".join(out)


def element(name, attributes, children=()):
    text = "<" + name + "".join(' %s="%s"' % (key, escape(str(value))) for key, value in attributes)
    if not children:
        return text + "/>"
    return text + ">" + "".join(children) + "</" + name + ">"


def vlq(value):
    groups = [value & 0x7F]
    value >>= 7
    while value:
        groups.append((value & 0x7F) | 0x80)
        value >>= 7
    return bytes(reversed(groups))


def one_track_file(events):
    """events: (tick, bytes) in clip order; sorted stably by tick."""
    track = bytearray()
    last_tick = 0
    last_status = None
    for tick, data in sorted(events, key=lambda e: e[0]):
        track += vlq(max(0, tick - last_tick))
        last_tick = tick
        status = data[0]
        if status == last_status and status < 0xF0 and len(data) > 1:
            track += bytes(data[1:])
        else:
            track += bytes(data)
        last_status = status
    track += b"\x00\xff\x2f\x00"
    header = b"MThd" + struct.pack(">IHHH", 6, 1, 1, 960)
    return header + b"MTrk" + struct.pack(">I", len(track)) + bytes(track)


def boolean(flag):
    return "1" if flag else "0"


SETTINGS = [
    ("modelTier", "Vantor"), ("keyRoot", "F#"), ("scale", "多利亚"), ("style", "Lo-fi"),
    ("emotion", "温暖"), ("role", "旋律"), ("instrument", "Rhodes"), ("bars", "4"),
    ("density", "适中"), ("groove", "摇摆"), ("complexity", "复杂"), ("variationAmount", "大"),
    ("operation", "变奏"), ("prompt", 'Warm & "dusty" <keys>\nline 2 `^` 雨'),
]
SEED = -5
PITCH_CLASSES = [0, 4, 12, -1, 7]
FIRST_SUCCESS, SKIPPED = True, False

CANDIDATES = [
    {
        "id": "cand-1", "title": "Night Bass", "role": "bass", "seed": 42, "variantIndex": 1,
        "generation": [
            ("generationSource", "tavo-ai-gateway"), ("generationModelTier", "Lumo"),
            ("generationGatewayModel", "gw-model"), ("generationProviderModel", "provider/x"),
            ("generationReasoningEffort", "low"), ("generationServiceTier", ""),
            ("generationRequestId", "tavo-melody-1700000000000"),
            ("generationRequestFingerprint", "0123456789abcdef0123456789abcdef"),
            ("generationResultMidiFingerprint", "fedcba9876543210"), ("generationResponseId", "resp-1"),
        ],
        "numbers": [("generationElapsedMs", "1234"), ("generationReplayCacheHit", boolean(True)),
                    ("generationPromptTokens", "10"), ("generationCompletionTokens", "20"),
                    ("generationTotalTokens", "30")],
        "clip": [
            (0, [0x90, 36, 100]), (0, [0xB0, 64, 127]), (480, [0x80, 36, 0]), (480, [0xE0, 0, 80]),
            (480, [0xC0, 5]), (960, [0x91, 48, 80]), (1920, [0x81, 48, 0]), (200000, [0xB0, 1, 16]),
        ],
        "articulations": [(-3, 120, 0, "legato"), (960, -5, 20, "  staccato  "), (10, 10, 1, "   ")],
    },
    {
        "id": "", "title": "空", "role": "", "seed": -7, "variantIndex": 0,
        "generation": [(key, "") for key in (
            "generationSource", "generationModelTier", "generationGatewayModel", "generationProviderModel",
            "generationReasoningEffort", "generationServiceTier", "generationRequestId",
            "generationRequestFingerprint", "generationResultMidiFingerprint", "generationResponseId")],
        "numbers": [("generationElapsedMs", "-1"), ("generationReplayCacheHit", boolean(False)),
                    ("generationPromptTokens", "-1"), ("generationCompletionTokens", "-1"),
                    ("generationTotalTokens", "-1")],
        "clip": [],
        "articulations": [],
    },
]
SELECTED_INDEX = 1


def candidate_element(candidate):
    attributes = [("id", candidate["id"]), ("title", candidate["title"]), ("role", candidate["role"]),
                  ("seed", candidate["seed"]), ("variantIndex", candidate["variantIndex"])]
    attributes += candidate["generation"] + candidate["numbers"]
    attributes.append(("midiBase64", base64.b64encode(one_track_file(candidate["clip"])).decode("ascii")))
    children = [element("MidiArticulation", [("tick", max(0, tick)), ("durationTicks", max(0, duration)),
                                             ("channel", min(16, max(1, channel))), ("name", name)])
                for tick, duration, channel, name in candidate["articulations"]]
    return element("MidiCandidate", attributes, children)


def document():
    attributes = [("version", 5)] + SETTINGS + [
        ("generationSeed", max(0, SEED)),
        ("onboardingFirstSuccessCompleted", boolean(FIRST_SUCCESS)),
        ("onboardingSkipped", boolean(SKIPPED)),
    ]
    pitch_classes = element("AllowedPitchClasses", [],
                            [element("PitchClass", [("value", v)]) for v in PITCH_CLASSES if 0 <= v <= 11])
    count = len(CANDIDATES)
    selected = -1 if count == 0 else (SELECTED_INDEX if 0 <= SELECTED_INDEX < count else 0)
    candidate_set = element("MidiCandidateSet", [("selectedIndex", selected), ("ticksPerQuarter", 960)],
                            [candidate_element(c) for c in CANDIDATES])
    return element("TavoMelodyState", attributes, [pitch_classes, candidate_set])


def envelope(text):
    data = ('<?xml version="1.0" encoding="UTF-8"?> ' + text).encode("utf-8")
    return struct.pack("<II", 0x21324356, len(data)) + data + b"\x00"


if __name__ == "__main__":
    text = document()
    print(text)
    print(envelope(text).hex())
