#!/usr/bin/python3
"""The layer check (scripts/check-layers.py) on small trees made for each case:
an include against the order fails the run with its file and line; the
allowed directions pass."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-layers.py")


def run_check(files):
    """Writes {path: text} into a fresh tree and runs the check on it."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as handle:
                handle.write(text)
        done = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True, timeout=60)
        return done.returncode, done.stdout


# A tree that follows every rule.
SOUND_TREE = {
    "melody/common/Text.h": "#pragma once\n",
    "melody/common/detail/TextDetail.h": '#include "melody/common/Text.h"\n',
    "melody/common/Text.cpp": '#include "melody/common/Text.h"\n#include "melody/common/detail/TextDetail.h"\n',
    "melody/request/Request.h": '#include "melody/common/Text.h"\n#include <vector>\n',
    "melody/midi/Clip.h": '#include "melody/request/Request.h"\n',
    "melody/telemetry/Log.h": '#include "melody/midi/Clip.h"\n#include "keychain/Keychain.h"\n',
    "keychain/Keychain.h": "#pragma once\n",
    "plugin/workbench/Builder.h": '#include "melody/midi/Clip.h"\n#include "workbench/Other.h"\n',
    "plugin/workbench/Other.h": "#pragma once\n",
    "plugin/PluginProcessor.h": '#include "workbench/Builder.h"\n#include "editor/PluginEditor.h"\n',
    "plugin/editor/PluginEditor.h": '#include "PluginProcessor.h"\n#include "workbench/Builder.h"\n',
    "tools/probe/Probe.cpp": '#include "keychain/Keychain.h"\n#include "Probe.h"\n',
    "tools/probe/Probe.h": "#pragma once\n",
    "tests/common/TextTests.cpp": '#include "melody/common/detail/TextDetail.h"\n#include "editor/PluginEditor.h"\n',
}


class LayerCheck(unittest.TestCase):
    def test_a_sound_tree_passes(self):
        status, output = run_check(SOUND_TREE)
        self.assertEqual(status, 0, output)
        self.assertIn("includes follow the layer order", output)

    def test_an_include_against_the_order_fails_with_its_file_and_line(self):
        cases = [
            ("melody/request/Request.h", '#pragma once\n#include "melody/midi/Clip.h"\n', 2,
             "melody/request may not include melody/midi"),
            ("melody/common/Text.cpp", '#include "melody/telemetry/Log.h"\n', 1,
             "melody/common may not include melody/telemetry"),
            ("melody/gateway/Gate.cpp", '#include "workbench/Builder.h"\n', 1,
             "melody/gateway may not include plugin/workbench"),
            ("plugin/workbench/Builder.h", '#include "editor/PluginEditor.h"\n', 1,
             "plugin/workbench may not include plugin"),
            ("plugin/workbench/Other.h", '\n\n#include "PluginProcessor.h"\n', 3,
             "plugin/workbench may not include plugin"),
            ("tools/probe/Probe.h", '#include "melody/common/Text.h"\n', 1,
             "tools/probe may not include melody/common"),
            ("keychain/Keychain.h", '#include "melody/common/Text.h"\n', 1,
             "keychain may not include melody/common"),
            ("melody/request/Request.h", '#include "melody/common/detail/TextDetail.h"\n', 1,
             "is a detail header of another folder"),
        ]
        for path, text, line, complaint in cases:
            with self.subTest(path=path, complaint=complaint):
                status, output = run_check(dict(SOUND_TREE, **{path: text}))
                self.assertEqual(status, 1, output)
                self.assertIn("%s:%d: " % (path, line), output)
                self.assertIn(complaint, output)

    def test_angle_bracket_and_unknown_includes_are_not_looked_at(self):
        status, output = run_check(dict(SOUND_TREE, **{
            "melody/common/Text.h": '#include <juce_core/juce_core.h>\n#include "NotInTheTree.h"\n'}))
        self.assertEqual(status, 0, output)


if __name__ == "__main__":
    unittest.main()
