#!/usr/bin/python3
"""Golden clips read from model answers, written from the design of the
candidate answer reader and of the clip repair, independent of the C++ code.

For each case (repair options and a candidates document) it prints what the
reader must return: no set at all, or per kept candidate its id, title, role,
request id, seed, variant index, articulations, the repaired clip's events
(tick and message bytes, in buffer order) and the clip's replay fingerprint.
Tick rescaling uses exact fractions; the reader's extended-precision division
gives the same results for the values used here.

The output is checked in as answer_golden.json; AnswerGoldenTests.cpp reads
each answer with the C++ reader and compares.

Run with Debian's python3:  /usr/bin/python3 make_answer_golden.py > answer_golden.json
"""
import json
from fractions import Fraction

MAX_TICK = 2147483647


class Unusable(Exception):
    pass


# --- Bounded readers -----------------------------------------------------------

def is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def bounded_int(obj, key, fallback, low, high):
    value = obj.get(key)
    if value is None:
        return min(max(fallback, low), high)
    if not is_number(value) or value != value or value in (float('inf'), float('-inf')):
        raise Unusable(key)
    if value != int(value) or not (low <= value <= high):
        raise Unusable(key)
    return int(value)


def bounded_text(obj, key, fallback, limit):
    value = obj.get(key)
    if value is None:
        if len(fallback) > limit:
            raise Unusable(key)
        return fallback
    if not isinstance(value, str) or len(value) > limit:
        raise Unusable(key)
    return value


def optional_list(obj, key, limit):
    value = obj.get(key)
    if value is None:
        return []
    if not isinstance(value, list) or len(value) > limit:
        raise Unusable(key)
    return value


def to_clip_ticks(value, ticks_per_quarter):
    exact = Fraction(value) * 960 / ticks_per_quarter
    if exact < 0 or exact > MAX_TICK:
        raise Unusable('tick')
    whole = int(exact)  # exact >= 0, so this is the floor
    return whole + 1 if exact - whole >= Fraction(1, 2) else whole


def event_tick(entry, tpq):
    if entry.get('tick') is None and entry.get('startTick') is None:
        raise Unusable('tick')
    start = bounded_int(entry, 'startTick', 0, 0, MAX_TICK)
    return to_clip_ticks(bounded_int(entry, 'tick', start, 0, MAX_TICK), tpq)


def channel_of(entry):
    return min(max(bounded_int(entry, 'channel', 1, -64, 64), 1), 16)


def require_object(value):
    if not isinstance(value, dict):
        raise Unusable('not an object')


# --- Pitch rules ---------------------------------------------------------------

def is_drum_role(role):
    lower = role.lower()
    return 'drum' in lower or 'percussion' in lower or '\u9f13' in role


def snap_pitch(pitch, options):
    low = min(max(min(options['lowestNote'], options['highestNote']), 0), 127)
    high = min(max(max(options['lowestNote'], options['highestNote']), 0), 127)
    pitch = min(max(pitch, low), high)
    allowed = {pc % 12 for pc in options['allowedPitchClasses']}
    if not allowed or pitch % 12 in allowed:
        return pitch
    choices = [p for p in range(low, high + 1) if p % 12 in allowed]
    if not choices:
        return pitch
    return min(choices, key=lambda p: (abs(p - pitch), p))


def limit(value, low, high):
    if value < low:
        return low
    return high if value > high else value


# --- Clip repair ---------------------------------------------------------------

KEPT_CONTROLLERS = [1, 2, 11, 64, 66, 67, 74]
CONTROLLER_REST = {1: 0, 2: 0, 11: 127, 64: 0, 66: 0, 67: 0, 74: 64}


def repair(events, low, high, min_vel, max_vel, min_len):
    """events: list of (tick, bytes) in buffer order. Returns the repaired list."""
    min_len = max(1, min_len)
    out = []
    open_start = {}
    to_drop = {}
    bends, controllers, pressure, poly = {}, {}, {}, {}
    running_end = 0

    def map_pitch(p):
        return min(max(limit(p, low, high), 0), 127)

    def map_velocity(v):
        return min(max(limit(v, min_vel, max_vel), 1), 127)

    for tick, data in events:
        running_end = max(running_end, tick)
        status = data[0]
        ch = status & 0x0F
        kind = status & 0xF0
        if kind == 0x90 and data[2] != 0:
            p, v = map_pitch(data[1]), map_velocity(data[2])
            slot = (ch, p)
            if slot in open_start and open_start[slot] == tick:
                continue
            if slot in open_start:
                off = max(open_start[slot] + 1, tick - 1)
                out.append((off, bytes([0x80 | ch, p, 0])))
                running_end = max(running_end, off)
                to_drop[slot] = to_drop.get(slot, 0) + 1
            out.append((tick, bytes([status, p, v])))
            open_start[slot] = tick
        elif kind == 0x80 or kind == 0x90:
            slot = (ch, map_pitch(data[1]))
            if to_drop.get(slot, 0) > 0:
                to_drop[slot] -= 1
            elif slot in open_start:
                off = max(tick, open_start.pop(slot) + min_len)
                out.append((off, bytes([0x80 | ch, slot[1], 0])))
                running_end = max(running_end, off)
        elif kind == 0xB0:
            if data[1] in KEPT_CONTROLLERS:
                controllers[(ch, data[1])] = data[2]
                out.append((tick, data))
        else:
            if kind == 0xE0:
                bends[ch] = data[2] * 128 + data[1]
            elif kind == 0xD0:
                pressure[ch] = data[1]
            elif kind == 0xA0:
                poly[(ch, data[1])] = data[2]
            out.append((tick, data))

    for ch in range(16):
        for p in range(128):
            if (ch, p) in open_start:
                off = max(running_end, open_start[(ch, p)] + min_len)
                out.append((off, bytes([0x80 | ch, p, 0])))
                running_end = off

    for ch in range(16):
        if ch in bends and bends[ch] != 8192:
            out.append((running_end, bytes([0xE0 | ch, 0x00, 0x40])))
        for cc in KEPT_CONTROLLERS:
            if (ch, cc) in controllers and controllers[(ch, cc)] != CONTROLLER_REST[cc]:
                out.append((running_end, bytes([0xB0 | ch, cc, CONTROLLER_REST[cc]])))
        if ch in pressure and pressure[ch] != 0:
            out.append((running_end, bytes([0xD0 | ch, 0])))
        for p in range(128):
            if (ch, p) in poly and poly[(ch, p)] != 0:
                out.append((running_end, bytes([0xA0 | ch, p, 0])))

    return sorted(out, key=lambda e: e[0])  # stable: equal ticks keep write order


def fingerprint(events):
    value = 0xcbf29ce484222325
    for tick, data in events:
        stream = (tick & 0xFFFFFFFF).to_bytes(4, 'little') + len(data).to_bytes(4, 'little') + data
        for byte in stream:
            value = ((value ^ byte) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return '%016x' % value


# --- The reader ----------------------------------------------------------------

def read_articulation(entry, tpq):
    require_object(entry)
    has_name = entry.get('name') is not None
    fallback = entry.get('articulation')
    if not has_name:
        if fallback is None or not isinstance(fallback, str):
            raise Unusable('articulation')
    tick = event_tick(entry, tpq)
    duration = bounded_int(entry, 'durationTicks', 0, 0, MAX_TICK)
    channel = channel_of(entry)
    name = bounded_text(entry, 'name', '' if has_name else fallback, 128)
    return [tick, to_clip_ticks(duration, tpq), name.strip(), channel]


def read_candidate(entry, position, request_id, seed, options):
    require_object(entry)
    notes = entry.get('notes')
    if not isinstance(notes, list) or not notes:
        return None
    if len(notes) > 4096:
        raise Unusable('notes')
    number = str(position + 1)
    cid = bounded_text(entry, 'id', 'ai-candidate-' + number, 256)
    title = bounded_text(entry, 'title', 'AI Candidate ' + number, 256)
    role = bounded_text(entry, 'role', 'generated-midi', 256)
    rid = bounded_text(entry, 'requestId', request_id, 256)
    tpq = bounded_int(entry, 'ticksPerQuarter', 960, 1, 38400)
    if options['role'].strip():
        role = options['role'].strip()
    drums = is_drum_role(role)

    added = []  # (tick, order, bytes)

    def add(tick, data):
        added.append((tick, len(added), bytes(data)))

    for note in notes:
        require_object(note)
        for key in ('pitch', 'startTick', 'durationTicks', 'velocity'):
            if note.get(key) is None:
                raise Unusable(key)
        pitch = bounded_int(note, 'pitch', 0, -4096, 4096)
        start = to_clip_ticks(bounded_int(note, 'startTick', 0, 0, MAX_TICK), tpq)
        length = max(1, to_clip_ticks(bounded_int(note, 'durationTicks', 1, 1, MAX_TICK), tpq))
        velocity = bounded_int(note, 'velocity', 0, -4096, 4096)
        channel = channel_of(note)
        if start + length > MAX_TICK:
            raise Unusable('end')
        pitch = min(max(pitch, 35), 81) if drums else snap_pitch(pitch, options)
        velocity = min(max(limit(velocity, options['minVelocity'], options['maxVelocity']), 1), 127)
        channel = 10 if drums else channel
        add(start, [0x90 + channel - 1, pitch, velocity])
        add(start + length, [0x80 + channel - 1, pitch, 0])

    for cc in optional_list(entry, 'cc', 8192):
        require_object(cc)
        if cc.get('controller') is None or cc.get('value') is None:
            raise Unusable('cc')
        controller = min(max(bounded_int(cc, 'controller', 0, -4096, 4096), 0), 127)
        value = min(max(bounded_int(cc, 'value', 0, -4096, 4096), 0), 127)
        channel = channel_of(cc)
        add(event_tick(cc, tpq), [0xB0 + channel - 1, controller, value])

    for bend in optional_list(entry, 'pitchBends', 8192):
        require_object(bend)
        if bend.get('value') is None:
            raise Unusable('bend')
        value = min(max(bounded_int(bend, 'value', 0, -65536, 65536), 0), 16383)
        channel = channel_of(bend)
        add(event_tick(bend, tpq), [0xE0 + channel - 1, value & 0x7F, (value >> 7) & 0x7F])

    articulations = [read_articulation(a, tpq) for a in optional_list(entry, 'articulations', 4096)]
    articulations = [a for a in articulations if a[2]]

    clip = [(tick, data) for tick, _, data in sorted(added, key=lambda e: (e[0], e[1]))]
    low, high = (0, 127) if drums else (options['lowestNote'], options['highestNote'])
    clip = repair(clip, low, high, options['minVelocity'], options['maxVelocity'], options['minNoteLengthTicks'])

    return {
        'id': cid, 'title': title, 'role': role, 'requestId': rid.strip(), 'seed': seed,
        'variantIndex': position, 'articulations': articulations,
        'events': [[tick, data.hex()] for tick, data in clip],
        'fingerprint': fingerprint(clip),
    }


def read_document(document, options):
    try:
        if not isinstance(document, dict):
            raise Unusable('root')
        entries = document.get('candidates')
        if not isinstance(entries, list) or not 1 <= len(entries) <= 8:
            raise Unusable('candidates')
        request_id = bounded_text(document, 'requestId', '', 256)
        seed = bounded_int(document, 'seed', 0, -2147483648, 2147483647)
        kept = [read_candidate(e, i, request_id, seed, options) for i, e in enumerate(entries)]
        kept = [c for c in kept if c is not None]
        return kept or None
    except Unusable:
        return None


# --- Cases ---------------------------------------------------------------------

def options(**changes):
    base = {'allowedPitchClasses': [], 'role': '', 'lowestNote': 0, 'highestNote': 127,
            'minVelocity': 1, 'maxVelocity': 127, 'minNoteLengthTicks': 1}
    base.update(changes)
    return base


def note(pitch, start, duration, velocity, channel=None):
    n = {'pitch': pitch, 'startTick': start, 'durationTicks': duration, 'velocity': velocity}
    if channel is not None:
        n['channel'] = channel
    return n


CASES = [
    ('rescaled_from_480', options(), {
        'requestId': ' req-7 ', 'seed': -12,
        'candidates': [{
            'id': ' lead ', 'title': 'Lead line', 'role': 'lead', 'ticksPerQuarter': 480,
            'notes': [note(60, 240, 240, 0, 0), note(64, 480, 120, 200, 40), note(67, 960, 480, 90)],
        }]}),
    ('half_ticks_at_1920', options(), {
        'candidates': [{
            'ticksPerQuarter': 1920,
            'notes': [note(60, 1, 1, 80), note(62, 3, 3, 81), note(64, 5, 1920, 82), note(65, 7, 2, 83)],
        }]}),
    ('uneven_resolution_7', options(), {
        'candidates': [{
            'ticksPerQuarter': 7,
            'notes': [note(60, 1, 1, 70), note(62, 3, 2, 71), note(64, 11, 5, 72)],
            'cc': [{'controller': 11, 'tick': 4, 'value': 90}],
            'articulations': [{'tick': 2, 'durationTicks': 3, 'name': 'staccato'}],
        }]}),
    ('snapped_bass', options(allowedPitchClasses=[0, 4, 7], role='bass', lowestNote=24, highestNote=59), {
        'candidates': [{
            'role': 'melody',
            'notes': [note(70, 0, 400, 100), note(61, 480, 400, 90), note(30, 960, 400, 80),
                      note(26, 1440, 400, 70), note(10, 1920, 400, 60), note(52, 2400, 400, 50)],
        }]}),
    ('drum_part', options(allowedPitchClasses=[0, 4, 7], lowestNote=24, highestNote=59), {
        'candidates': [{
            'role': 'Percussion kit',
            'notes': [note(30, 0, 120, 100, 1), note(90, 240, 120, 100, 2), note(42, 480, 120, 100)],
            'cc': [{'controller': 74, 'tick': 0, 'value': 20, 'channel': 3}],
            'pitchBends': [{'tick': 100, 'value': 9000, 'channel': 4}],
            'articulations': [{'startTick': 0, 'name': 'brush', 'channel': 5}],
        }]}),
    ('events_in_order', options(), {
        'candidates': [{
            'notes': [note(60, 0, 960, 100), note(60, 480, 960, 90, 1), note(72, 960, 10, 80, 2)],
            'cc': [{'controller': 64, 'startTick': 0, 'value': 127},
                   {'controller': 7, 'tick': 100, 'value': 100},
                   {'controller': 300, 'tick': 200, 'value': -5},
                   {'controller': 1, 'tick': 960, 'startTick': 5, 'value': 40, 'channel': 2}],
            'pitchBends': [{'startTick': 0, 'value': -70, 'channel': 2},
                           {'tick': 960, 'value': 20000, 'channel': 2}],
        }]}),
    ('velocity_window', options(minVelocity=40, maxVelocity=100, minNoteLengthTicks=120), {
        'candidates': [{
            'notes': [note(60, 0, 10, 1), note(62, 480, 10, 127), note(64, 960, 10, 70)],
        }]}),
    ('skipped_entries_keep_positions', options(), {
        'requestId': 'req-top', 'seed': 99,
        'candidates': [
            {'notes': [], 'id': 123},
            {'notes': [note(60, 0, 480, 90)]},
            {'id': 'no-notes'},
            {'notes': {'pitch': 60}},
            {'notes': [note(67, 0, 480, 91)], 'requestId': '  req-own  ', 'title': ''},
        ]}),
    ('articulation_names', options(), {
        'candidates': [{
            'ticksPerQuarter': 480,
            'notes': [note(60, 0, 480, 90)],
            'articulations': [
                {'tick': 240, 'articulation': 'legato', 'durationTicks': 0},
                {'tick': 0, 'name': '   '},
                {'tick': 0, 'name': '  marcato  ', 'articulation': 'ignored', 'channel': -3},
                {'startTick': 480, 'tick': 960, 'durationTicks': 481, 'name': 'tremolo', 'channel': 20},
            ],
        }]}),
    ('unusable_note_velocity_missing', options(), {
        'candidates': [{'notes': [{'pitch': 60, 'startTick': 0, 'durationTicks': 480}]}]}),
    ('unusable_only_empty_candidates', options(), {
        'candidates': [{'notes': []}, {'notes': 'none'}]}),
]


def main():
    out = []
    for name, opts, document in CASES:
        out.append({'name': name, 'options': opts,
                    'answer': json.dumps(document, separators=(',', ':'), ensure_ascii=False),
                    'expected': read_document(document, opts)})
    print(json.dumps(out, indent=1, ensure_ascii=False))


if __name__ == '__main__':
    main()
