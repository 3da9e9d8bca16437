#!/usr/bin/python3
"""Expected lines of the structured event log, written independently of the
C++ code from the line format: fixed keys, optional keys in a fixed order,
single-line JSON spacing, text values filtered byte by byte and cut to 128.

Prints one case per line: name, a tab, the expected line. The timestamp is
"@TIMESTAMP@" (the test checks its pattern separately).

    /usr/bin/python3 make_structured_log_golden.py > structured_log_golden.txt
"""

TIMESTAMP = "@TIMESTAMP@"
SAFE = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.-_")
TIER_NAMES = {"Lumo": "Lumo", "Vantor": "Vantor", "Zentra": "Zentra"}


def safe_field(text):
    out = "".join(chr(b) if b in SAFE else "_" for b in text.encode("utf-8"))
    return out[:128]


def json_object(pairs):
    def value(v):
        return str(v) if isinstance(v, int) else '"' + v + '"'
    return "{" + ", ".join('"%s": %s' % (k, value(v)) for k, v in pairs) + "}"


def line(app_version, event, data):
    version = safe_field(app_version) or "0.1.0"
    pairs = [("schemaVersion", 1), ("timestamp", TIMESTAMP),
             ("appVersion", version), ("event", safe_field(event))]
    for key in ("requestId", "operation", "modelTier", "errorCode"):
        if data.get(key, ""):
            pairs.append((key, safe_field(data[key])))
    if data.get("httpStatus", 0) > 0:
        pairs.append(("httpStatus", data["httpStatus"]))
    for key in ("candidateCount", "durationMs", "outputBars"):
        if data.get(key, -1) >= 0:
            pairs.append((key, data[key]))
    return json_object(pairs)


def generation(request_id, operation, tier, bars, **extra):
    data = {"requestId": request_id, "operation": operation,
            "modelTier": TIER_NAMES[tier], "outputBars": bars}
    data.update(extra)
    return data


CASES = [
    ("started", "0.1.0", "generation_started",
     generation("req-0001", "generate_from_scratch", "Lumo", 8)),
    ("succeeded", "0.1.0", "generation_succeeded",
     generation("req-0001", "generate_from_scratch", "Vantor", 8, candidateCount=3, durationMs=1234)),
    ("failed", "0.1.0", "generation_failed",
     generation("请求 42", "Vary Melody!", "Zentra", 16, errorCode="http 524", httpStatus=524, durationMs=0)),
    ("cancelled", "0.1.0", "generation_cancelled",
     generation("", "", "Lumo", 0, errorCode="cancelled", durationMs=9007199254740993)),
    ("custom", "1.2 beta", "custom event ü",
     {"errorCode": "x", "httpStatus": 0, "candidateCount": 0, "durationMs": -1, "outputBars": 0}),
    ("bare", "", "e", {}),
]

for name, app_version, event, data in CASES:
    print(name + "\t" + line(app_version, event, data))

print("marker\t" + json_object([("schemaVersion", 1), ("startedAt", TIMESTAMP), ("appVersion", "0.1.0")]))
