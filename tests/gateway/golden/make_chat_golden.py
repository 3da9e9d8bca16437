#!/usr/bin/python3
"""Golden chat-completions bodies, written from the design of the chat request
and independent of the C++ code.

Prints, one per line, "<name> <text>": the model payload and the full body for
two requests (a Lumo from-scratch request and a Zentra humanize request with a
source clip), and the SHA-256 of the system prompt. The output is checked in as
chat_golden.txt; ChatRequestTests.cpp builds the same requests and compares.

Run with Debian's python3:  /usr/bin/python3 make_chat_golden.py > chat_golden.txt
"""
import hashlib
import json

# --- Fixed sentences ---------------------------------------------------------

SYSTEM_PROMPT_SENTENCES = [
    'You are Tavo Melody, a professional DAW MIDI composition engine.',
    'Convert the structured request and natural-language intent into DAW-ready symbolic MIDI candidates.',
    'Return strict JSON only with this shape: {"schemaVersion":2,"requestId":"...","seed":1842,"candidates":[{"id":"candidate-01","title":"...","role":"bass|melody|chords|pad|drums|orchestration","ticksPerQuarter":960,"notes":[{"pitch":60,"startTick":0,"durationTicks":480,"velocity":90,"channel":1}],"cc":[{"controller":11,"tick":0,"value":80,"channel":1}],"pitchBends":[{"tick":0,"value":8192,"channel":1}],"articulations":[{"tick":0,"durationTicks":480,"name":"legato","channel":1}],"rationaleTags":["sparse","voice-led"]}]}.',
    'Never include markdown fences or explanatory prose.',
    'Respect BPM, meter, bars, role, density, complexity, key, scale, allowed pitch classes, and input clips.',
    'For drums, use General MIDI drum note numbers on channel 10.',
    'For bass, prefer playable registers, intentional rests, controlled slides, and strong root/fifth logic; use pitchBends for true glide/slide data.',
    'For chords and pads, voice lead smoothly and avoid impossible hand spans unless explicitly requested.',
    'For expressive sustained parts, include sparse CC11 or CC1 curves when they improve phrasing.',
    'For orchestration, include articulation metadata when relevant but keep notes valid without it.',
]

OPERATION_DIRECTIVES = {
    'reharmonize': [
        'Reharmonize against the source contour: preserve recognizable phrase starts and cadences while changing harmonic color.',
        'Prioritize smooth voice-leading, common tones, stepwise inner motion, and controlled tension-resolution.',
        'Avoid random chord substitution; every new harmony must support the provided key, scale, inputClips noteSketch, and user intent.',
    ],
    'improveVoicing': [
        'Improve voicing while preserving the source harmony and phrase identity.',
        'Fix spacing, inversions, register placement, and voice-leading so the part becomes playable and mix-ready.',
        'Keep the source rhythm and harmonic function recognizable; do not replace the progression unless the prompt explicitly asks.',
    ],
    'humanizeVelocity': [
        'Humanize velocity by reshaping dynamics, accents, ghost emphasis, and phrase contour while preserving note starts and durations.',
        'Do not change pitches or harmonic identity; the operation is performance shaping, not recomposition.',
        'Avoid flat machine velocity unless the prompt asks for mechanical programming.',
    ],
    'humanizeTiming': [
        'Humanize timing by adding subtle musical microtiming; preserve pitches, note order, phrase identity, and the source groove intent.',
        'Keep timing offsets small and DAW-grid readable; do not smear downbeats, cadences, or tight drum/bass anchors.',
        'Preserve note durations unless a tiny adjustment improves performance feel without changing the composition.',
    ],
    'tightenGroove': [
        'Tighten groove by aligning loose attacks toward the intended pocket while preserving swing, backbeat feel, and musical push-pull.',
        'Keep the result DAW-grid readable: important downbeats and structural accents must land reliably.',
        'Do not quantize everything flat; retain human feel through velocity contour and intentional microtiming.',
    ],
    'reduceDensity': [
        'Reduce density by removing low-value notes, fills, doubles, and clutter while preserving the source phrase identity.',
        'Keep anchors, cadences, and important rhythmic gestures; use rests as arrangement space.',
        'Do not thin the part so much that the requested role stops functioning.',
    ],
    'increaseDensity': [
        'Increase density by adding supportive passing tones, ghost notes, rhythmic subdivisions, or chord tones that reinforce the source.',
        'Keep added notes secondary to the original phrase; do not bury anchors, lead lines, or vocal space.',
        'Respect the selected density, complexity, key, instrument, and register discipline.',
    ],
    'fitInstrumentRange': [
        'Fit the part to the requested instrument range with octave moves, register cleanup, and playable spacing while preserving phrase identity.',
        'Prefer octave displacement over changing harmonic function; keep bass, pad, chord, and lead responsibilities clear.',
        'Avoid impossible leaps, muddy low clusters, and notes outside a practical instrument register.',
    ],
    'cleanOverlaps': [
        'Clean note overlap problems by shortening or separating conflicting notes and adding clear note-off behavior.',
        'Preserve pitches, starts, phrase identity, and harmonic function unless a tiny duration change is required.',
        'Do not create stuck notes, zero-length notes, or duplicated same-pitch overlaps.',
    ],
    'ccExpression': [
        'Add sparse editable CC11 expression or CC1 modulation curves that support the source phrasing.',
        'Keep CC data musically meaningful and easy to edit; do not flood the DAW lane with dense automation.',
        'Preserve source notes and harmony while adding expression suited to the requested instrument.',
    ],
    'articulation': [
        'Improve articulation metadata for the source part while preserving notes, timing, and harmonic identity.',
        'Use playable articulation names and phrase-aware note grouping for strings, brass, woodwind, guitar, pluck, or orchestral material.',
        'Every note must remain valid if ignored by the host or instrument.',
    ],
    'variation': [
        'Create variation by changing rhythm, contour detail, octave placement, and rests while preserving the identity of the input phrase.',
        'Keep important anchor notes and phrase boundaries from inputClips noteSketch unless the prompt explicitly asks to depart.',
        'Generate candidates with meaningfully different variation strategies, not near-duplicates.',
    ],
    'continuation': [
        'Continue the input idea with a clear phrase arc: answer, develop, or resolve the source material instead of restarting.',
        'Respect the last source phrase boundary and leave musically intentional space at transitions.',
        'Use the source rhythm and contour as a motif, then develop it across the requested bars.',
    ],
    'accompaniment': [
        'Write accompaniment that supports the source material rather than competing with it.',
        'Lock to the inputClips noteSketch phrase boundaries, leaving space around dense source gestures.',
        'Use register separation, complementary rhythm, and restrained density for mix-ready DAW parts.',
    ],
    'fromScratch': [
        'Generate from scratch with a clear phrase arc, intentional rests, and candidate-level contrast.',
        'Use the chosen style, emotion, role, instrument, density, and complexity as concrete musical constraints.',
        'Avoid generic scale runs; write an editable DAW MIDI part a producer can immediately arrange.',
    ],
}

ROLE_DIRECTIVES = {
    'drums': [
        'Use General MIDI drum pitches on channel 10 only; keep kick, snare, hat, and percussion lanes recognizable.',
        'Add humanized microtiming and velocity contour while keeping downbeats and structural accents reliable.',
        'Prefer sparse ghost notes and pocket over excessive fills unless the requested density is high.',
    ],
    'harmony': [
        'Write playable voicing with smooth voice-leading, common tones, and controlled spacing between chord tones.',
        'Avoid muddy low clusters; keep bass responsibility separate unless the role explicitly asks for left-hand bass.',
        'Use inversions and extensions to fit the emotion without breaking the selected key or pitch-class mask.',
    ],
    'pad': [
        'Write sustained pad motion with slow harmonic rhythm, clean register spacing, and minimal rhythmic clutter.',
        'Use gentle velocity and optional CC expression metadata for swells when musically relevant.',
        'Avoid masking the lead melody; support the emotional color and chord movement.',
    ],
    'orchestral': [
        'Write idiomatic orchestration ranges and include articulation metadata when relevant.',
        'Keep notes valid without articulation metadata; articulations are expressive hints, not required playback data.',
        'Use voice separation and phrase breathing appropriate to the instrument family.',
    ],
    'lead': [
        'Write a memorable lead or counter-melody with clear contour, intentional rests, and phrase-level development.',
        'Leave vocal and arrangement space; avoid continuous scale runs and overfilled subdivisions.',
        'Use register, motif variation, note length, and velocity shape to make each candidate distinct and editable.',
    ],
    'bass': [
        'Anchor harmony with strong root/fifth logic, intentional rests, and register discipline.',
        'Use slides or approach tones only when they clarify groove and do not obscure the low-end pocket.',
        'Keep note lengths and velocities mix-ready for a DAW bass instrument.',
    ],
    'general': [
        'Write a memorable but editable MIDI line with clear contour, rests, and velocity shape.',
        'Fit the line around the selected role and avoid overcrowding the arrangement.',
        'Use register, rhythm, and note length to make candidates feel intentionally different.',
    ],
}

CONTRACT = {
    'candidateStrategy': [
        'Return candidates with audible contrast: one safe/core version, one rhythmic or contour variation, and one bolder register/harmony alternative when candidate count allows.',
        'Use userIntent.variationAmount as the variation amount: low values preserve the source closely, medium values reshape rhythm/contour moderately, and high values may change register, rhythm, voicing, or harmonic color while preserving the requested role.',
        'Do not create near-duplicates; each candidate needs a distinct production reason and arrangement role.',
        'Keep every candidate editable as DAW MIDI: clear phrase boundaries, intentional rests, and no ornamental clutter that hides the musical idea.',
    ],
    'performancePolicy': [
        'Use userIntent.groove as the groove pocket: place accents, rests, humanization, note lengths, and drum/bass timing around that pocket without destroying DAW-grid readability.',
        'Shape velocity contour across phrases; avoid flat machine-gun velocity unless the prompt explicitly asks for mechanical programming.',
        'Use CC11 expression for sustained pads, strings, brass, and orchestral lines when it improves musical phrasing.',
        'Use CC1 modulation only when the target instrument conventionally maps it to expressive intensity; keep CC values sparse and editable.',
        'Humanize drums and played parts with velocity contour first; timing offsets must stay musically tight and DAW-grid readable.',
    ],
    'articulationPolicy': [
        'Add articulation metadata for orchestral, guitar, pluck, brass, woodwind, and string material when relevant.',
        'Use concise articulation names such as legato, staccato, sustain, spiccato, pizzicato, marcato, slide, or bend.',
        'Notes must remain valid if the host ignores articulation metadata.',
    ],
    'arrangementPolicy': [
        'Keep mix-ready register discipline: bass, chord, pad, melody, and drum parts should not fight for the same register unless requested.',
        'Respect density and role; support existing input clips instead of covering the lead or vocal space.',
        'Use voicing, note length, and rests as arrangement tools, not only pitch choice.',
    ],
    'harmonyPolicy': [
        'For harmonic material, prioritize smooth voice-leading, common tones, sensible inversions, and clear tension-resolution.',
        'When musicContext.chordProgression is present, treat it as the harmonic map for reharmonization, bass, pad, chord, and accompaniment decisions.',
        'Respect allowed pitch classes unless an expressive non-chord tone is strongly implied by the prompt and still repairable.',
        'Avoid muddy low clusters and impossible hand spans for keyboard-like instruments.',
    ],
}

HARD_RULES = [
    'Return JSON only. No markdown, no prose.',
    'Echo request.seed unchanged as top-level seed. The client persists validated responses and replays exact MIDI for identical seed and settings; do not reinterpret or randomize the seed.',
    'All pitched notes must respect musicContext.allowedPitchClasses when the array is not empty.',
    'Use integer tick timing, default ticksPerQuarter 960.',
    'No candidate may end after outputSpec.bars * hostContext.timeSigNumerator * 4 / hostContext.timeSigDenominator * ticksPerQuarter.',
    'Generate exactly outputSpec.candidates candidates unless impossible.',
    'hostContext.projectKeyAvailable tells whether a DAW project key was actually provided. If false, do not assume a hidden DAW project key; treat musicContext.keyRoot, musicContext.scale, musicContext.allowedPitchClasses, and musicContext.keySource as the authoritative tonal context.',
    'Respect userIntent.groove and userIntent.variationAmount as first-class musical controls.',
    'Respect musicContext.chordProgression when present; use it as the harmonic map unless the operation explicitly asks to reharmonize it.',
    'inputClips.bars is source length; outputSpec.bars is target length; use inputClips.startTick, inputClips.endTick, and inputClips.durationTicks for phrase span.',
    'inputClips.sourceRole is source musical role; userIntent.role is target role.',
    'inputClips.controllerSketch, inputClips.pitchBendSketch, and inputClips.articulationSketch are sparse timing/value examples; preserve/refine them by operation.',
    'When noteSketchTruncated or expressionSketchTruncated is true, sketches are a bounded summary; preserve contour and timing envelope.',
    'Each candidate must contain id, title, role, ticksPerQuarter, and notes.',
    'Drum candidates must use General MIDI drum pitches on channel 10.',
    'Pitch bend events use pitchBends with integer value 0-16383, center 8192, and sparse reset-to-center points after slides.',
    'When inputClips noteSketch is present, use it as the musical source: preserve important starts, contour, rests, and phrase boundaries while adapting harmony, role, register, and density to the requested operation.',
]

SOURCE_PITCH_PRESERVING_RULE = 'Preserve source pitches, including intentional non-scale passing tones. For newly added notes only, respect musicContext.allowedPitchClasses when it is not empty.'

SYSTEM_PROMPT = ' '.join(SYSTEM_PROMPT_SENTENCES)

# --- Operations and roles ----------------------------------------------------

PITCH_PRESERVING = {
    'humanize_velocity', 'humanize_timing', 'tighten_groove', 'clean_overlaps', 'fit_instrument_range',
    'reduce_density', 'increase_density', 'add_cc_expression', 'improve_articulation',
}
SUPPORTED = {
    'generate_from_scratch', 'vary', 'extend', 'reharmonize', 'generate_bass', 'generate_pad',
    'generate_drums', 'generate_chords', 'generate_accompaniment', 'improve_voicing',
} | PITCH_PRESERVING
FIXED_ROLES = {'generate_drums': 'drums', 'generate_bass': 'bass', 'generate_pad': 'pad', 'generate_chords': 'chords'}


def effective_target_role(request):
    op = request['operation'].strip().lower()
    if op in FIXED_ROLES:
        return FIXED_ROLES[op]
    clips = request['inputClips']
    if op in SUPPORTED and op not in ('generate_from_scratch', 'generate_accompaniment', 'reharmonize') and clips:
        source = clips[0]['sourceRole'].strip()
        if source not in ('', 'unknown', 'imported-midi'):
            return source
    return request['userIntent']['role'].strip()


def any_in(text, words):
    return any(w in text for w in words)


ORCHESTRAL_ROLE_WORDS = ['orchestration', 'string', 'brass', 'woodwind', '弦乐', '管弦', '铜管', '木管']


def operation_directives(op):
    rules = [
        (['reharmon'], 'reharmonize'),
        (['improve_voicing'], 'improveVoicing'),
        (['humanize_velocity'], 'humanizeVelocity'),
        (['humanize_timing'], 'humanizeTiming'),
        (['tighten_groove'], 'tightenGroove'),
        (['reduce_density'], 'reduceDensity'),
        (['increase_density'], 'increaseDensity'),
        (['fit_instrument_range'], 'fitInstrumentRange'),
        (['clean_overlaps'], 'cleanOverlaps'),
        (['cc_expression'], 'ccExpression'),
        (['articulation'], 'articulation'),
        (['variation', 'vary'], 'variation'),
        (['continuation', 'continue', 'extend'], 'continuation'),
        (['accompaniment', 'add_', 'support', 'generate_bass', 'generate_pad', 'generate_drums',
          'generate_chords', 'generate_accompaniment'], 'accompaniment'),
    ]
    for words, name in rules:
        if any_in(op, words):
            return OPERATION_DIRECTIVES[name]
    return OPERATION_DIRECTIVES['fromScratch']


def role_directives(role, instrument):
    either = role if role else instrument
    rules = [
        (either, ['drum', 'kit', '鼓'], 'drums'),
        (either, ['chord', 'harmony', 'piano', 'keys', '和弦', '和声', '钢琴', '键盘'], 'harmony'),
        (role, ['pad', '铺底', '垫底'], 'pad'),
        (role, ORCHESTRAL_ROLE_WORDS, 'orchestral'),
        (role, ['melody', 'lead', 'counter', '旋律', '主奏'], 'lead'),
        (either, ['bass', '808', 'sub', '贝斯', '低音'], 'bass'),
    ]
    for text, words, name in rules:
        if any_in(text, words):
            return ROLE_DIRECTIVES[name]
    return ROLE_DIRECTIVES['general']


def payload(request):
    target = effective_target_role(request)
    sent = json.loads(json.dumps(request))
    sent['userIntent']['role'] = target
    op = request['operation'].strip().lower()
    role = target.strip().lower()
    instrument = request['userIntent']['instrument'].strip().lower()
    orchestral = any_in(role, ORCHESTRAL_ROLE_WORDS) or any_in(instrument, ['string', 'brass', 'woodwind', 'guitar', 'pluck'])
    contract = {'candidateStrategy': CONTRACT['candidateStrategy'], 'performancePolicy': CONTRACT['performancePolicy']}
    if orchestral:
        contract['articulationPolicy'] = CONTRACT['articulationPolicy']
    contract['arrangementPolicy'] = CONTRACT['arrangementPolicy']
    contract['harmonyPolicy'] = CONTRACT['harmonyPolicy']
    rules = list(HARD_RULES)
    if op in PITCH_PRESERVING:
        rules[2] = SOURCE_PITCH_PRESERVING_RULE
    return compact({
        'task': 'generate_tavo_melody_midi',
        'request': sent,
        'operationDirectives': operation_directives(op),
        'roleDirectives': role_directives(role, instrument),
        'compositionContract': contract,
        'hardRules': rules,
    })


# --- Body ---------------------------------------------------------------------

TIERS = {
    'Lumo': ('gpt-5.4-mini', 'low', ''),
    'Vantor': ('gpt-5.4', 'xhigh', ''),
    'Zentra': ('gpt-5.5', 'low', 'priority'),
}


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(',', ':'), allow_nan=False)


def body(request, tier):
    model, effort, service = TIERS[tier]
    out = {'model': model, 'seed': request['seed'], 'reasoning_effort': effort}
    if service:
        out['service_tier'] = service
    out['stream'] = False
    out['response_format'] = {'type': 'json_object'}
    out['messages'] = [{'role': 'system', 'content': SYSTEM_PROMPT}, {'role': 'user', 'content': payload(request)}]
    return compact(out)


# --- The two requests (keys in the order of the request's JSON form) ---------

def host(bpm, num, den, loop_bars):
    return {'bpm': bpm, 'timeSigNumerator': num, 'timeSigDenominator': den, 'loopBars': loop_bars,
            'playheadBars': 0.0, 'projectKeyAvailable': False, 'projectKeyRoot': '', 'projectScale': '',
            'projectKeySource': 'not-provided-by-standard-host'}


LUMO_REQUEST = {
    'schemaVersion': 2,
    'requestId': 'tavo-melody-1718000000000',
    'seed': 1842,
    'operation': 'generate_from_scratch',
    'hostContext': host(128.5, 4, 4, 8),
    'musicContext': {'keyRoot': 'D', 'scale': 'dorian', 'source': 'manual', 'keySource': 'manual-piano',
                     'allowedPitchClasses': [2, 4, 5, 7, 9, 11, 0], 'chordProgression': ''},
    'userIntent': {'styles': ['lo-fi', '城市流行'], 'emotions': ['温暖'], 'role': 'Lead', 'instrument': 'Synth Lead',
                   'density': 'medium', 'groove': 'swing', 'complexity': 0.78, 'variationAmount': 0.25,
                   'prompt': '明亮的旋律 "hook" with a\\backslash, a/slash,\nnew line, tab\t and bell\x07.'},
    'inputClips': [],
    'outputSpec': {'bars': 8, 'candidates': 1, 'format': 'midi'},
}

ZENTRA_REQUEST = {
    'schemaVersion': 2,
    'requestId': 'tavo-melody-1718000000001',
    'seed': 2147483646,
    'operation': ' Humanize_Velocity ',
    'hostContext': host(96.0, 3, 4, 4),
    'musicContext': {'keyRoot': 'A', 'scale': '小调', 'source': 'dragged-midi',
                     'keySource': 'dragged-midi-inferred-or-edited', 'allowedPitchClasses': [],
                     'chordProgression': 'Am | F | C | G'},
    'userIntent': {'styles': ['cinematic'], 'emotions': [], 'role': 'pad', 'instrument': 'Strings',
                   'density': 'sparse', 'groove': 'straight', 'complexity': 0.5, 'variationAmount': 0.5,
                   'prompt': '更有呼吸感'},
    'inputClips': [{
        'id': 'imported-1', 'contentFingerprint': '0123456789abcdef', 'role': 'imported-midi',
        'sourceRole': ' melody ', 'bars': 4, 'source': 'dragged-midi', 'noteCount': 3, 'controllerEvents': 1,
        'pitchBendEvents': 1, 'articulationEvents': 1, 'startTick': 0, 'endTick': 11520, 'durationTicks': 11520,
        'minNote': 57, 'maxNote': 64, 'pitchClasses': [0, 4, 9],
        'noteSketch': [
            {'pitch': 57, 'startTick': 0, 'durationTicks': 960, 'velocity': 80, 'channel': 1},
            {'pitch': 60, 'startTick': 960, 'durationTicks': 960, 'velocity': 90, 'channel': 1},
            {'pitch': 64, 'startTick': 1920, 'durationTicks': 1920, 'velocity': 100, 'channel': 1},
        ],
        'controllerSketch': [{'controller': 11, 'tick': 0, 'value': 64, 'channel': 1}],
        'pitchBendSketch': [{'tick': 480, 'value': 8192, 'channel': 1}],
        'articulationSketch': [{'tick': 0, 'durationTicks': 2880, 'name': 'legato', 'channel': 1}],
        'noteSketchTruncated': False,
        'expressionSketchTruncated': False,
    }],
    'outputSpec': {'bars': 4, 'candidates': 1, 'format': 'midi'},
}

if __name__ == '__main__':
    print('system-prompt-sha256', hashlib.sha256(SYSTEM_PROMPT.encode('ascii')).hexdigest())
    print('lumo-payload', payload(LUMO_REQUEST))
    print('lumo-body', body(LUMO_REQUEST, 'Lumo'))
    print('zentra-payload', payload(ZENTRA_REQUEST))
    print('zentra-body', body(ZENTRA_REQUEST, 'Zentra'))
