#!/usr/bin/python3
"""Checks that every quoted #include follows the layer order of the sources.

    /usr/bin/python3 scripts/check-layers.py [REPOSITORY]

The library's folders stand in one order; a folder may include itself and the
folders before it, never one after it:

    melody/common -> melody/request -> melody/midi -> melody/account
        -> melody/gateway -> melody/telemetry -> plugin

Beside that order:
- plugin/workbench (the workbench's logic without a GUI) includes the library
  and itself only: neither the editor nor the processor;
- plugin/ and plugin/editor include the library, plugin/workbench and each
  other;
- keychain/ (the keychain layer) includes only itself; the library and the
  tools may include it;
- each folder of tools/ includes only itself and keychain/: no library, no
  plug-in;
- a header in a detail/ folder is included only from the folder that holds
  that detail/ folder (or from inside it), and from tests, benchmarks and
  fuzz targets;
- tests/, benchmarks/ and fuzz/ may include anything.

An include that breaks a rule is printed as "file:line: ..." and the run
fails (exit status 1). Includes in angle brackets (system and framework
headers) are not looked at.
"""

import os
import re
import sys

LIBRARY_ORDER = ["common", "request", "midi", "account", "gateway", "telemetry"]
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".in")
SCANNED_FOLDERS = ("melody", "plugin", "keychain", "tools", "tests", "benchmarks", "fuzz")
FREE_FOLDERS = ("tests", "benchmarks", "fuzz")
# Folders the build puts on the include path, in the order a quoted include
# that is not next to its file is looked up.
INCLUDE_ROOTS = ("", "plugin", "tests")

# Includes that break a rule and are known to: each entry is (including
# file, included file), both relative to the repository, with the reason
# beside it. An entry whose include is gone is itself reported.
KNOWN_VIOLATIONS = set()

INCLUDE_LINE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def layer_of(path):
    """The layer a repository-relative path belongs to, as a tuple."""
    parts = path.split("/")
    top = parts[0]
    if top == "melody" and len(parts) > 2 and parts[1] in LIBRARY_ORDER:
        return ("library", parts[1])
    if top == "melody":
        return ("library", "common")
    if top == "plugin":
        if len(parts) > 2 and parts[1] == "workbench":
            return ("workbench",)
        return ("plugin",)
    if top == "keychain":
        return ("keychain",)
    if top == "tools" and len(parts) > 2:
        return ("tool", parts[1])
    if top in FREE_FOLDERS:
        return ("free",)
    return ("other",)


def layer_name(layer):
    if layer[0] == "library":
        return "melody/" + layer[1]
    if layer[0] == "workbench":
        return "plugin/workbench"
    if layer[0] == "tool":
        return "tools/" + layer[1]
    return layer[0]


def layer_allows(source, target):
    """Whether a file of layer `source` may include one of layer `target`."""
    kind = source[0]
    if kind == "free":
        return True
    if target == source:
        return True
    if kind == "library":
        if target[0] == "library":
            return LIBRARY_ORDER.index(target[1]) <= LIBRARY_ORDER.index(source[1])
        return target[0] == "keychain"
    if kind == "workbench":
        return target[0] == "library"
    if kind == "plugin":
        return target[0] in ("library", "workbench")
    if kind == "tool":
        return target[0] == "keychain"
    return False


def detail_allows(source_path, target_path):
    """A detail/ header is for its own folder (and tests, benchmarks, fuzz)."""
    parts = target_path.split("/")
    if "detail" not in parts[:-1]:
        return True
    if source_path.split("/")[0] in FREE_FOLDERS:
        return True
    owner = "/".join(parts[: len(parts) - 1 - parts[:-1][::-1].index("detail") - 1])
    return os.path.dirname(source_path) == owner or source_path.startswith(owner + "/detail/")


def source_files(root):
    for folder in SCANNED_FOLDERS:
        base = os.path.join(root, folder)
        for directory, subdirectories, files in os.walk(base):
            subdirectories[:] = sorted(d for d in subdirectories if not d.startswith("."))
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/")


def resolve(root, source_path, included, by_suffix):
    """The repository-relative path an include names, or None when it is not
    one of the repository's files (a generated or a system header)."""
    candidates = [os.path.join(os.path.dirname(source_path), included)]
    candidates += [os.path.join(prefix, included) for prefix in INCLUDE_ROOTS]
    for candidate in candidates:
        candidate = os.path.normpath(candidate).replace(os.sep, "/")
        if not candidate.startswith("..") and os.path.isfile(os.path.join(root, candidate)):
            return candidate
    # Folders a target adds to the include path of its users.
    matches = by_suffix.get(included.replace("\\", "/"), [])
    if len(matches) == 1:
        return matches[0]
    # A generated header under a layer's folder (melody/common/Version.h).
    if included.split("/")[0] in ("melody", "plugin", "keychain", "tools"):
        return os.path.normpath(included).replace(os.sep, "/")
    return None


def suffix_index(files):
    index = {}
    for path in files:
        parts = path.split("/")
        for i in range(1, len(parts)):
            index.setdefault("/".join(parts[i:]), []).append(path)
    return index


def check(root):
    """Returns (number of includes checked, list of violation lines)."""
    files = list(source_files(root))
    by_suffix = suffix_index(files)
    checked = 0
    problems = []
    seen_known = set()
    for path in files:
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as handle:
            lines = handle.readlines()
        for number, line in enumerate(lines, start=1):
            match = INCLUDE_LINE.match(line)
            if not match:
                continue
            target = resolve(root, path, match.group(1), by_suffix)
            if target is None:
                continue
            checked += 1
            if (path, target) in KNOWN_VIOLATIONS:
                seen_known.add((path, target))
                continue
            source_layer, target_layer = layer_of(path), layer_of(target)
            if not layer_allows(source_layer, target_layer):
                problems.append('%s:%d: #include "%s": %s may not include %s' % (
                    path, number, match.group(1), layer_name(source_layer), layer_name(target_layer)))
            elif not detail_allows(path, target):
                problems.append('%s:%d: #include "%s": %s is a detail header of another folder' % (
                    path, number, match.group(1), target))
    for source, target in sorted(KNOWN_VIOLATIONS - seen_known):
        problems.append('%s: no longer includes %s: remove it from KNOWN_VIOLATIONS' % (source, target))
    return checked, problems


def main(arguments):
    root = os.path.abspath(arguments[1] if len(arguments) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    checked, problems = check(root)
    for problem in problems:
        print(problem)
    if problems:
        print("layers: %d include(s) against the layer order" % len(problems))
        return 1
    print("layers: %d includes follow the layer order" % checked)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
