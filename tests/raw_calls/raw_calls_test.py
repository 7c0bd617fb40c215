#!/usr/bin/env python3
"""The raw-call check against a planted tree and against the project's own tree.

usage: raw_calls_test.py <source root>
"""
import os
import subprocess
import sys
import tempfile
import unittest

SOURCE = None

# Path -> text. The raw calls that must be named sit at known lines; the rest must pass.
PLANTED = {
    # Line 5: a raw stream in the core.
    "core/reader.cc": ('#include <fstream>\n'
                       '// std::ifstream in a comment is no call\n'
                       'namespace x {\n'
                       'bool Read(const char* path) {\n'
                       '  std::ifstream in(path);\n'
                       '  return in.good();\n'
                       '}\n'
                       '}  // namespace x\n'),
    # Line 4: the android-base path helper in the RPC services.
    "vipc/services/list/list.cc": ('#include <android-base/file.h>\n'
                                   'std::string List() {\n'
                                   '  std::string text = "open(";\n'
                                   '  android::base::ReadFileToString("/list", &text);\n'
                                   '  return text;\n'
                                   '}\n'),
    # Tests, tools and the safe-file module itself may open what they like.
    "core/tests/reader_test.cc": 'void T() { std::ifstream in("x"); }\n',
    "tools/sim/sim.cc": 'void T() { open("x", 0); }\n',
    "core/safe_file.cc": 'int Open() { return openat(0, "x", 0); }\n',
}


def run_check(root, *args):
    return subprocess.run([os.path.join(SOURCE, "scripts", "check-raw-calls"), *args, root],
                          capture_output=True, text=True)


class RawCallsTest(unittest.TestCase):
    def test_planted_raw_opens_are_named_by_file_and_line(self):
        with tempfile.TemporaryDirectory() as root:
            for path, text in PLANTED.items():
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.write(text)
            result = run_check(root)
            self.assertEqual(result.returncode, 1, result.stderr)
            named = [line for line in result.stderr.splitlines() if ": open: " in line]
            self.assertEqual(len(named), 2, result.stderr)
            self.assertTrue(named[0].startswith("core/reader.cc:5: open: `std::ifstream`"),
                            result.stderr)
            self.assertTrue(named[1].startswith(
                "vipc/services/list/list.cc:4: open: `ReadFileToString(`"), result.stderr)

    def test_each_kind_outside_its_module_is_refused(self):
        cases = {
            "thread": "  std::thread([] {}).detach();\n",
            "sun_path": "  addr.sun_path[0] = 0;\n",
            "mutex": "  static std::mutex m;\n",
            "popen": "  popen(\"ls\", \"r\");\n",
        }
        for kind, body in cases.items():
            with self.subTest(kind), tempfile.TemporaryDirectory() as root:
                os.makedirs(os.path.join(root, "umi"))
                with open(os.path.join(root, "umi", "server.cc"), "w") as f:
                    f.write("void Serve() {\n" + body + "}\n")
                result = run_check(root)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(f"umi/server.cc:2: {kind}: ", result.stderr)

    def test_the_tree_passes(self):
        result = run_check(SOURCE)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_help_prints_the_table_with_reasons(self):
        result = subprocess.run([os.path.join(SOURCE, "scripts", "check-raw-calls"), "--help"],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0)
        self.assertIn("compat/android/src/file.cc ReadFileToString open: the android-base "
                      "helper itself", result.stdout)


if __name__ == "__main__":
    SOURCE = sys.argv.pop(1)
    unittest.main()
