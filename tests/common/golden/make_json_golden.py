#!/usr/bin/python3
"""Expected JSON texts for tests/common/JsonTextGoldenTests.cpp.

Written independently of the C++ writer: document layout and string escapes
come from Python's own json module, post-processed to the house layout
(CR LF line ends; an empty object in multi-line form opens, breaks the line and
closes at its own indent). Numbers come from a small re-statement of the number
rule in Python's printf-style formatting.

Run with Debian's python3 and redirect into json_golden.txt:
    /usr/bin/python3 make_json_golden.py > json_golden.txt

Output, one record per line, fields separated by tabs:
    doc  <name>  <input hex>  <multi-line hex>  <single-line hex>  <no-spacing hex>
    num  <hex float>  <max decimal places>  <expected text>
The input of a "doc" record is compact JSON (UTF-8) holding a one-item array
whose item is the value to write. Hex fields are the UTF-8 bytes.
"""

import json
import math
import re
import sys

DOCUMENTS = [
    ("emptyArray", []),
    ("emptyObject", {}),
    ("scalarString", "plain text"),
    ("scalarInt", 42),
    ("flatObject", {"name": "Tavo", "count": 3, "ratio": 0.5, "on": True, "off": False, "nothing": None}),
    ("emptyContainersAtDepth", {"a": [1, 2, {"b": [], "c": {}}],
                                "d": {"e": {"f": [[], [{}], {"g": {}}]}},
                                "h": [[[]]], "i": [{}, {}]}),
    ("chinese", {"prompt": "温柔的钢琴旋律，C大调，４／４拍", "标题": "夜曲「一」", "role": "旋律"}),
    ("controlCharacters", ["bell\u0007", "tab\tnewline\ncr\r", "back\bform\f",
                           "quote\"backslash\\slash/", "escape\u001b", "del\u007f",
                           "low\u0001high\u001f", "vt\u000b", "space ~"]),
    ("nonBmp", ["\U0001F3B9 piano", "\U0001D11E clef", "mixed \u00e9\u4e2d\U0001F600"]),
    ("integers", [0, -1, 7, 2147483647, -2147483648, 2147483648, 9007199254740993,
                  -9223372036854775807, 9223372036854775807]),
    ("plainDoubles", [1.0, -10.0, 192000.0, 0.5, -2.75, 0.001, 3.25, 0.1, 120.5, 999999.0]),
    ("escapedKeys", {"key\nwith\ttabs": 1, "\"quoted\"": 2, "back\\slash": 3, "\u00e9t\u00e9": 4}),
    ("notes", {"ticksPerQuarter": 960,
               "notes": [{"pitch": 60, "velocity": 100, "start": 0, "length": 480},
                         {"pitch": 64, "velocity": 90, "start": 480, "length": 480}],
               "articulations": []}),
]

# Value, max decimal places. The first group are the expectations JUCE 8
# publishes in its own JSON tests (default limit 15).
NUMBERS = [
    (1.0, 15), (1.1, 15), (1.01, 15), (0.76378, 15), (-10.0, 15), (10.01, 15),
    (0.0123, 15), (-3.7e-27, 15), (1e40, 15), (-12345678901234567.0, 15),
    (192000.0, 15), (1234567.0, 15), (0.00006, 15), (0.000006, 15),
    (0.0, 15), (-0.0, 15), (123.456, 15), (0.1 + 0.2, 15), (1.0 / 3.0, 15),
    (-2.0 / 3.0, 15), (1e6, 15), (999999.0, 15), (999999.5, 15), (1e-5, 15),
    (1.5e-5, 15), (1e300, 15), (5e-324, 15), (1.7976931348623157e308, 15),
    (123456.789, 15), (0.9999999999999999, 15), (2147483647.5, 15), (-1e-7, 15),
    (123.456, 3), (2.0 / 3.0, 3), (0.0004, 3), (1234567.891, 3), (0.5, 1),
    (0.04, 1), (9.96, 1), (123.456, 20), (1.0 / 3.0, 0), (0.012345678901234567, 0),
    (123.45678901234567, -1), (12345.678901234567, 0), (1234567.8901234567, 0),
    (0.00012345678901234567, 0),
]

PUBLISHED = {
    1.0: "1.0", 1.1: "1.1", 1.01: "1.01", 0.76378: "0.76378", -10.0: "-10.0",
    10.01: "10.01", 0.0123: "0.0123", -3.7e-27: "-3.7e-27", 1e40: "1.0e40",
    -12345678901234567.0: "-1.234567890123457e16", 192000.0: "192000.0",
    1234567.0: "1.234567e6", 0.00006: "0.00006", 0.000006: "6.0e-6",
}


def automatic_decimals(magnitude):
    if magnitude < 1.0:
        for bound, places in ((1e-1, 16), (1e-2, 17), (1e-3, 18), (1e-4, 19)):
            if magnitude >= bound:
                return places
        return 20
    for bound, places in ((1e1, 15), (1e2, 14), (1e3, 13), (1e4, 12), (1e5, 11)):
        if magnitude < bound:
            return places
    return 10


def shorten(text):
    mantissa, _, exponent = text.partition("e")
    whole, _, fraction = mantissa.partition(".")
    result = whole + "." + (fraction.rstrip("0") or "0")
    if exponent:
        sign = "-" if exponent.startswith("-") else ""
        digits = exponent.lstrip("+-").lstrip("0")
        if digits:
            result += "e" + sign + digits
    return result


def number_text(value, max_places):
    if not math.isfinite(value):
        return "null"
    magnitude = abs(value)
    if magnitude >= 1e6 or magnitude <= 1e-5:
        return shorten("%.*e" % (max_places if max_places > 0 else 15, value))
    if float(int(value)) == value:
        return "%.1f" % value
    places = max_places if max_places > 0 else automatic_decimals(magnitude)
    return shorten("%.*f" % (places, value))


EMPTY_OBJECT_LINE = re.compile(r'^( *)((?:".*": )?)\{\}(,?)$')


def multi_line(value):
    lines = json.dumps(value, ensure_ascii=False, indent=2).split("\n")
    fixed = []
    for line in lines:
        match = EMPTY_OBJECT_LINE.match(line)
        if match:
            indent, key, comma = match.groups()
            line = indent + key + "{\r\n" + indent + "}" + comma
        fixed.append(line)
    return "\r\n".join(fixed)


def single_line(value):
    return json.dumps(value, ensure_ascii=False, separators=(", ", ": "))


def no_spacing(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def plain_doubles(value):
    if isinstance(value, float):
        yield value
    elif isinstance(value, list):
        for item in value:
            yield from plain_doubles(item)
    elif isinstance(value, dict):
        for item in value.values():
            yield from plain_doubles(item)


def hex_of(text):
    return text.encode("utf-8").hex()


def main():
    for value, expected in PUBLISHED.items():
        assert number_text(value, 15) == expected, (value, number_text(value, 15), expected)

    out = sys.stdout
    for name, value in DOCUMENTS:
        # Documents hold only doubles whose shortest form is also the house form.
        for double in plain_doubles(value):
            assert repr(double) == number_text(double, 15), (name, double)
        texts = [multi_line(value), single_line(value), no_spacing(value)]
        out.write("\t".join(["doc", name, hex_of(no_spacing([value]))] + [hex_of(t) for t in texts]) + "\n")

    for value, places in NUMBERS:
        out.write("\t".join(["num", value.hex(), str(places), number_text(value, places)]) + "\n")


if __name__ == "__main__":
    main()
