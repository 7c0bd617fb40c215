#!/usr/bin/env python3
"""Every control line the README and the walk-throughs under docs/ send to the simulator is listed
by corvane_modem_sim --help.

A line of commands is listed when a synopsis of the help ("  legacy request file-read <DIR> ...")
names it: the synopsis's leading words (up to the first placeholder) match the line's first words,
a word like "on|off" matching either. A line of steps ("crash,wait:200,booting") is listed when
every step's keyword is one of the steps the help names.

Usage: help_lists_readme_lines.py <corvane_modem_sim> <README.md> [<docs/x.md> ...]
"""
import re
import subprocess
import sys

# What the README writes control lines to: the demo's control FIFO, by path or by variable.
CONTROL_LINE = re.compile(
    r"""echo\s+(?:'([^']*)'|([^\s>'][^\s>]*))\s*>\s*(?:\$\{CORVANE_ROOT:\?[^}]*\}/modem_sim\.ctl|\$CORVANE_ROOT/modem_sim\.ctl|\$ctl|\$control)""")
NAME_WORD = re.compile(r"^[a-z][a-z0-9:_-]*(\|[a-z][a-z0-9:_-]*)*$")


def synopses(help_text):
    """The leading name words of each synopsis line of the help, as lists of alternatives."""
    found = []
    for line in help_text.splitlines():
        if not line.startswith("  ") or line.startswith("   "):
            continue
        words = []
        # The synopsis ends where two blanks set off its help.
        for word in line[2:].split("  ")[0].split():
            if not NAME_WORD.match(word):
                break
            words.append(word.split("|"))
        if words:
            found.append(words)
    return found


def steps_named(help_text):
    """The step keywords of the help's "Steps:" paragraph ("wait:<ms>" gives "wait")."""
    match = re.search(r"^Steps:(.*?)(?:\n\n|\Z)", help_text, re.S | re.M)
    if not match:
        return set()
    return {re.split(r"[:<(]", item.strip())[0] for item in re.split(r"[,\s]+\s*", match.group(1))
            if item.strip()}


def listed(line, patterns, steps):
    words = line.split()
    for pattern in patterns:
        if len(pattern) <= len(words) and all(w in alts for w, alts in zip(words, pattern)):
            # A bare family word ("legacy") names no line.
            if len(pattern) > 1 or ":" in pattern[0][0] or len(words) == 1:
                return True
    if " " not in line.strip():
        return all(step.split(":")[0] in steps for step in line.strip().split(","))
    return False


def main():
    sim, readme = sys.argv[1], sys.argv[2:]
    help_text = subprocess.run([sim, "--help"], check=True, capture_output=True,
                               text=True).stdout
    text = ""
    for path in readme:
        with open(path, encoding="utf-8") as f:
            text += f.read()
    lines = [m.group(1) if m.group(1) is not None else m.group(2)
             for m in CONTROL_LINE.finditer(text)]
    if len(lines) < 20:
        print(f"only {len(lines)} control lines found in {readme}; the pattern no longer fits")
        return 1
    patterns = synopses(help_text)
    steps = steps_named(help_text)
    missing = sorted({line for line in lines if not listed(line, patterns, steps)})
    for line in missing:
        print(f"not in corvane_modem_sim --help: {line}")
    print(f"{len(lines)} control lines checked, {len(missing)} missing")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
