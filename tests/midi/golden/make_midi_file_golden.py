#!/usr/bin/python3
"""Expected bytes of an exported one-track MIDI file, written from the file
layout alone (not from the C++ code).

The layout: "MThd", length 6, format 1, one track, division 960; one "MTrk"
chunk with variable-length delta times, running status for consecutive channel
messages with the same status byte (a meta event breaks the run), and the
end-of-track event FF 2F 00 at delta 0. The track holds the clip's notes,
note-offs, polyphonic and channel pressure, pitch bends and controllers
1, 2, 11, 64, 66, 67 and 74 (program changes and other controllers are left
out), then at tick 0 the text event "Tavo generation: " + compact JSON, then
one text event "Tavo articulation JSON: " + compact JSON per named
articulation; events sorted by tick, equal ticks in that order.

Generation JSON keys, in order, each written only under its condition:
source, modelTier, gatewayModel, providerModel, reasoningEffort, serviceTier,
requestId, requestFingerprint, resultMidiFingerprint, responseId (trimmed,
when not empty), elapsedMs (when >= 0), replayCacheHit (always),
promptTokens, completionTokens, totalTokens (when >= 0), candidateSeed and
variantIndex (always, at least 0).

Also printed: what midicsv prints for the file (strings in double quotes with
quotes doubled, backslashes doubled, bytes below 0x20 and from 0x7F to 0x9F
as a backslash and three octal digits).

Run: /usr/bin/python3 make_midi_file_golden.py > midi_file_golden.txt
"""

import json

KEPT_CONTROLLERS = {1, 2, 11, 64, 66, 67, 74}

# The golden candidate. Its clip is already clean, so repairing it changes
# nothing but dropping controller 7.
CLIP = [
    (0, [0x90, 0x3C, 0x64]),
    (0, [0x90, 0x40, 0x50]),
    (0, [0xB0, 0x40, 0x7F]),
    (0, [0xC0, 0x05]),
    (0, [0xB0, 0x07, 0x64]),
    (240, [0xE0, 0x00, 0x50]),
    (480, [0x80, 0x3C, 0x00]),
    (480, [0x80, 0x40, 0x00]),
    (480, [0xD0, 0x20]),
    (720, [0xA0, 0x43, 0x10]),
    (960, [0x91, 0x24, 0x70]),
    (960, [0xE0, 0x00, 0x40]),
    (960, [0xD0, 0x00]),
    (960, [0xA0, 0x43, 0x00]),
    (1440, [0x81, 0x24, 0x00]),
    (1440, [0xB0, 0x40, 0x00]),
]

# (tick, durationTicks, name, channel)
ARTICULATIONS = [
    (0, 960, "legato", 1),
    (480, 240, " \u8fde\u594f ", 0),
    (100, 10, "   ", 2),
    (-10, -5, "staccato", 20),
    (1440, 0, "accent", 2),
]

METADATA = [
    ("source", "tavo-ai-gateway"),
    ("modelTier", " pro "),
    ("gatewayModel", "tavo-large"),
    ("providerModel", ""),
    ("reasoningEffort", "medium"),
    ("serviceTier", "  "),
    ("requestId", "tavo-melody-1700000000000"),
    ("requestFingerprint", "0123456789abcdef"),
    ("resultMidiFingerprint", "fedcba9876543210"),
    ("responseId", "resp_1"),
]
ELAPSED_MS = 1234
REPLAY_CACHE_HIT = False
PROMPT_TOKENS = 100
COMPLETION_TOKENS = -1
TOTAL_TOKENS = 0
SEED = 42
VARIANT_INDEX = 1


def compact(obj):
    return json.dumps(obj, separators=(",", ":"), ensure_ascii=False)


def generation_json(metadata, elapsed, cache_hit, prompt, completion, total, seed, variant):
    obj = {}
    for key, value in metadata:
        if value.strip():
            obj[key] = value.strip()
    if elapsed >= 0:
        obj["elapsedMs"] = elapsed
    obj["replayCacheHit"] = cache_hit
    for key, value in (("promptTokens", prompt), ("completionTokens", completion), ("totalTokens", total)):
        if value >= 0:
            obj[key] = value
    obj["candidateSeed"] = max(0, seed)
    obj["variantIndex"] = max(0, variant)
    return compact(obj)


def articulation_json(duration, name, channel):
    return compact({"name": name.strip(), "durationTicks": max(0, duration), "channel": min(16, max(1, channel))})


def kept(message):
    kind = message[0] & 0xF0
    if kind in (0x80, 0x90, 0xA0, 0xD0, 0xE0):
        return True
    return kind == 0xB0 and message[1] in KEPT_CONTROLLERS


def text_event(text):
    data = text.encode("utf-8")
    return [0xFF, 0x01] + varlen(len(data)) + list(data)


def varlen(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, (value & 0x7F) | 0x80)
        value >>= 7
    return out


def track_events():
    events = [(tick, msg) for tick, msg in CLIP if kept(msg)]
    events.append((0, text_event("Tavo generation: " + generation_json(
        METADATA, ELAPSED_MS, REPLAY_CACHE_HIT, PROMPT_TOKENS, COMPLETION_TOKENS, TOTAL_TOKENS, SEED, VARIANT_INDEX))))
    for tick, duration, name, channel in ARTICULATIONS:
        if name.strip():
            events.append((max(0, tick), text_event("Tavo articulation JSON: " + articulation_json(duration, name, channel))))
    # Python's sort is stable: equal ticks keep the order above.
    return sorted(events, key=lambda e: e[0])


def smf_bytes(events):
    track = []
    last_tick = 0
    last_status = None
    for tick, msg in events:
        track += varlen(tick - last_tick)
        last_tick = tick
        status = msg[0]
        if status == last_status and status < 0xF0:
            track += msg[1:]
        else:
            track += msg
        last_status = status
    track += [0x00, 0xFF, 0x2F, 0x00]
    header = b"MThd" + (6).to_bytes(4, "big") + (1).to_bytes(2, "big") + (1).to_bytes(2, "big") + (960).to_bytes(2, "big")
    return header + b"MTrk" + len(track).to_bytes(4, "big") + bytes(track)


def csv_string(data):
    out = bytearray(b'"')
    for b in data:
        if b == 0x22:
            out += b'""'
        elif b == 0x5C:
            out += b"\\\\"
        elif b < 0x20 or 0x7F <= b < 0xA0:
            out += b"\\%03o" % b
        else:
            out.append(b)
    out += b'"'
    return bytes(out)


def csv_lines(events):
    lines = [b"0, 0, Header, 1, 1, 960", b"1, 0, Start_track"]
    for tick, msg in events:
        prefix = b"1, %d, " % tick
        kind, channel = msg[0] & 0xF0, msg[0] & 0x0F
        if msg[0] == 0xFF:
            lines.append(prefix + b"Text_t, " + csv_string(bytes(text_payload(msg))))
        elif kind == 0x90:
            lines.append(prefix + b"Note_on_c, %d, %d, %d" % (channel, msg[1], msg[2]))
        elif kind == 0x80:
            lines.append(prefix + b"Note_off_c, %d, %d, %d" % (channel, msg[1], msg[2]))
        elif kind == 0xA0:
            lines.append(prefix + b"Poly_aftertouch_c, %d, %d, %d" % (channel, msg[1], msg[2]))
        elif kind == 0xB0:
            lines.append(prefix + b"Control_c, %d, %d, %d" % (channel, msg[1], msg[2]))
        elif kind == 0xD0:
            lines.append(prefix + b"Channel_aftertouch_c, %d, %d" % (channel, msg[1]))
        elif kind == 0xE0:
            lines.append(prefix + b"Pitch_bend_c, %d, %d" % (channel, msg[1] | (msg[2] << 7)))
    last_tick = events[-1][0] if events else 0
    lines += [b"1, %d, End_track" % last_tick, b"0, 0, End_of_file"]
    return b"\n".join(lines) + b"\n"


def text_payload(msg):
    # FF 01 <varlen length> <data>
    position = 2
    while msg[position] & 0x80:
        position += 1
    return msg[position + 1:]


def main():
    events = track_events()
    print("smf " + smf_bytes(events).hex())
    print("csv " + csv_lines(events).hex())
    print("generation " + generation_json(
        METADATA, ELAPSED_MS, REPLAY_CACHE_HIT, PROMPT_TOKENS, COMPLETION_TOKENS, TOTAL_TOKENS, SEED, VARIANT_INDEX))
    # Seed 0, variant 0 and nothing but the cache flag.
    print("generation-cache-hit-only " + generation_json([], -1, True, -1, -1, -1, 0, 0))
    # A negative seed is written as 0.
    print("generation-negative-seed " + generation_json([], -1, False, -1, -1, -1, -5, 0))


if __name__ == "__main__":
    main()
