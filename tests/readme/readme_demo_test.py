#!/usr/bin/python3
"""Runs the demo commands of the README and of the walk-throughs it names, in order, against the
demo's own daemon and simulator.

    readme_demo_test.py SOURCE_DIR BUILD_DIR [--verbose] [--keep-going] [--keep]

A folder laid out as the source tree (its entries linked, BUILD_DIR as build/release) stands for
the folder `make run` runs in. The files are README.md and then every docs/*.md it links to, in the
order of the links. `scripts/run-demo` first starts there as plain `make run` does; every ```sh block
runs, line by line, in one bash session, as a user types it into a second terminal. A block whose
first line is "# demo: VAR=VALUE ... make run" needs a demo started that way: those blocks run
afterwards, in order, under a second demo started with those variables (the first one stopped, as a
user stops it with Ctrl-C). Below a command, comment lines quote what it must produce:

    # prints: TEXT           the command's output (or its background jobs') shows TEXT
    # make run shows: TEXT   the demo's terminal (daemon log and simulator) shows TEXT
    # exit status: N         the command ends with N (otherwise it must end with 0)

"..." in TEXT stands for any text within the line. A control line the simulator refuses fails. Quoted lines of the table "What a normal boot
prints" must appear while the demo boots. A resize of the demo's terminal (SIGWINCH to its
process group) must start nothing: the daemon runs in a session of its own.
"""

import argparse
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

# Bounds for what is awaited; reached only when the README is wrong.
WAIT_S = 60
COMMAND_S = 120

# Fixed waits of the daemon shortened for the test, as the end-to-end tests do.
SHORT_WAITS = {
    "CORVANE_DISRUPTIVE_OPERATION_WAIT_MS": "1500",
    "CORVANE_TPUT_SAMPLE_MS": "200",
    "CORVANE_TPUT_SAMPLE_LIMIT_MS": "2000",
    "CORVANE_TPUT_UPLINK_PAUSE_MS": "100",
    "CORVANE_UART_STOP_DELAY_MS": "1000",
}

EXPECT = re.compile(r"^\s*#\s*(prints|make run shows|exit status):\s*(.*?)\s*$")
DEMO = re.compile(r"^#\s*demo:\s*((?:\w+=\S+\s+)*)make run\s*$")
LINK = re.compile(r"\]\((docs/[\w.-]+\.md)\)")


def pattern_of(text):
    return re.compile(".*?".join(re.escape(piece) for piece in text.split("...")))


class Output:
    """Text that grows in another thread (a pipe or a file), awaited by pattern."""

    def __init__(self):
        self.text = ""
        self.lock = threading.Condition()

    def add(self, chunk):
        with self.lock:
            self.text += chunk
            self.lock.notify_all()

    def size(self):
        with self.lock:
            return len(self.text)

    def wait_for(self, pattern, start, timeout=WAIT_S):
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                for line in self.text[start:].splitlines():
                    if pattern.search(line):
                        return True
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.lock.wait(left)


def follow_pipe(stream, output):
    while True:
        chunk = os.read(stream.fileno(), 65536)
        if not chunk:
            return
        output.add(chunk.decode(errors="replace"))


def follow_file(path, output, stop):
    with open(path, "rb") as f:
        while not stop.is_set():
            chunk = f.read()
            if chunk:
                output.add(chunk.decode(errors="replace"))
            else:
                stop.wait(0.02)


def blocks(readme):
    """The ```sh blocks, each (demo variables, [(command, [(kind, value)])]) in order."""
    out = []
    lines = iter(readme.splitlines())
    for line in lines:
        if line.strip() != "```sh":
            continue
        commands = []
        demo = {}
        for body in lines:
            if body.strip() == "```":
                break
            wanted = DEMO.match(body.strip())
            if wanted and not commands:
                demo = dict(word.split("=", 1) for word in wanted.group(1).split())
                continue
            match = EXPECT.match(body)
            if match:
                if not commands:
                    raise SystemExit("README: an expectation before any command: " + body)
                commands[-1][1].append((match.group(1), match.group(2)))
            elif body.strip() and not body.lstrip().startswith("#"):
                commands.append((body, []))
        out.append((demo, commands))
    return out


def walk_throughs(source, readme):
    """README.md and the docs/ files it links to, in the order of their first link."""
    names = ["README.md"]
    for name in LINK.findall(readme):
        if name not in names:
            names.append(name)
    texts = []
    for name in names:
        with open(os.path.join(source, name)) as f:
            texts.append(f.read())
    return names, texts


def boot_lines(readme):
    """The quoted lines of the first column of the table "What a normal boot prints"."""
    section = re.split(r"^#+ What a normal boot prints", readme, maxsplit=1, flags=re.M)[1]
    section = section.split("\n#", 1)[0]
    quoted = []
    for row in section.splitlines():
        if row.startswith("| \"") or row.startswith('| "'):
            first = row.split("|")[1]
            quoted += re.findall(r'"([^"]+)"', first)
    return quoted


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def session_of(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[3])  # after state, ppid, pgrp: session


def fifo_pending(path):
    """Bytes written to the simulator's control FIFO that it has not read yet."""
    import fcntl
    import termios
    import struct

    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    try:
        return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]
    finally:
        os.close(fd)


class Demo:
    """`scripts/run-demo` in the folder `top`, its terminal written to a log and followed."""

    def __init__(self, top, env, name):
        self.log_path = os.path.join(top, name + ".log")
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen(["scripts/run-demo", "build/release", "run/root"], cwd=top,
                                        env=env, stdin=subprocess.DEVNULL, stdout=self.log,
                                        stderr=subprocess.STDOUT, start_new_session=True)
        self.out = Output()
        self.stop_following = threading.Event()
        threading.Thread(target=follow_file, args=(self.log_path, self.out, self.stop_following),
                         daemon=True).start()

    def stop(self):
        """Ctrl-C, as a user stops it."""
        self.process.send_signal(signal.SIGINT)
        try:
            self.process.wait(timeout=WAIT_S)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        self.stop_following.set()
        self.log.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("source")
    parser.add_argument("build")
    parser.add_argument("--verbose", action="store_true")
    parser.add_argument("--keep-going", action="store_true")
    parser.add_argument("--keep", action="store_true", help="keep the folder (demo logs, root)")
    args = parser.parse_args()
    source = os.path.realpath(args.source)
    with open(os.path.join(source, "README.md")) as f:
        readme = f.read()
    names, texts = walk_throughs(source, readme)
    every_block = [block for text in texts for block in blocks(text)]
    # The plain demo first; then each other way of starting it, in the order the files name it.
    runs = [({}, [commands for demo, commands in every_block if not demo])]
    for demo, commands in every_block:
        if not demo:
            continue
        if demo != runs[-1][0]:
            runs.append((demo, []))
        runs[-1][1].append(commands)

    top = tempfile.mkdtemp(prefix="corvane-readme-")
    for entry in os.listdir(source):
        if entry not in ("build", "run", ".git"):
            os.symlink(os.path.join(source, entry), os.path.join(top, entry))
    os.makedirs(os.path.join(top, "build"))
    os.symlink(os.path.realpath(args.build), os.path.join(top, "build", "release"))
    root = os.path.join(top, "run", "root")
    control = os.path.join(root, "modem_sim.ctl")

    env = dict(os.environ)
    for name in [n for n in env if n.startswith("CORVANE_")]:
        del env[name]
    env.update(SHORT_WAITS)
    env["CORVANE_AT_PORT"] = str(free_port())

    failures = []

    def fail(text):
        failures.append(text)
        print("FAIL: " + text, flush=True)
        if not args.keep_going:
            raise RuntimeError(text)

    shell = None
    demos = []
    marker = 0
    try:
        shell_out = Output()
        shell = subprocess.Popen(["bash", "--norc", "--noprofile"], cwd=top, env=env,
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, start_new_session=True)
        threading.Thread(target=follow_pipe, args=(shell.stdout, shell_out), daemon=True).start()
        for number, (demo_vars, run_blocks) in enumerate(runs):
            if demos:
                demos[-1].stop()
            how = " ".join(f"{k}={v}" for k, v in demo_vars.items()) or "plain"
            print(f"== {how} make run: {len(run_blocks)} blocks", flush=True)
            demo = Demo(top, dict(env, **demo_vars), f"demo{number}")
            demos.append(demo)
            demo_out = demo.out
            if not demo_out.wait_for(pattern_of("Set active handler to Rpc!"), 0):
                fail(f"the {how} demo did not come up")
            if number == 0:
                for line in boot_lines("\n".join(texts)):
                    if not demo_out.wait_for(pattern_of(line), 0, timeout=10):
                        fail("boot line not seen: " + line)
                # A window resize: the terminal signals its foreground process group, the demo's.
                with open(os.path.join(root, "data/vendor/radio/corvane_platform_pid")) as f:
                    daemon_pid = int(f.read().split()[0])
                if session_of(daemon_pid) == session_of(demo.process.pid):
                    fail("the daemon shares the demo terminal's session")
                os.killpg(demo.process.pid, signal.SIGWINCH)
            for block in run_blocks:
                for command, expectations in block:
                    marker += 1
                    shell_start, demo_start = shell_out.size(), demo_out.size()
                    if args.verbose:
                        print("$ " + command, flush=True)
                    shell.stdin.write(f"{command}\necho \"@@done {marker} $?\"\n".encode())
                    shell.stdin.flush()
                    done = re.compile(rf"^@@done {marker} (\d+)$", re.M)
                    if not shell_out.wait_for(done, shell_start, timeout=COMMAND_S):
                        fail(f"did not end: {command}")
                        continue
                    status = int(done.search(shell_out.text, shell_start).group(1))
                    # Control lines are read in order; the next command waits until this one is
                    # taken.
                    deadline = time.monotonic() + WAIT_S
                    while os.path.exists(control) and fifo_pending(control) > 0:
                        if time.monotonic() > deadline:
                            fail(f"the simulator did not read: {command}")
                            break
                        time.sleep(0.01)
                    wanted_status = 0
                    for kind, value in expectations:
                        if kind == "exit status":
                            wanted_status = int(value)
                        elif kind == "prints":
                            if not shell_out.wait_for(pattern_of(value), shell_start):
                                fail(f"{command}: output lacks \"{value}\"")
                        elif not demo_out.wait_for(pattern_of(value), demo_start):
                            fail(f"{command}: make run does not show \"{value}\"")
                    if status != wanted_status:
                        fail(f"{command}: exit status {status}, README says {wanted_status}")
                    if args.verbose:
                        shell_text = shell_out.text[shell_start:]
                        print(re.sub(r"^@@done .*\n?", "", shell_text, flags=re.M), end="")
        # The resize did not start the throughput test (the signal's request is logged).
        shell.stdin.write(b"kill $(jobs -p) 2>/dev/null; exit 0\n")
        shell.stdin.flush()
        shell.wait(timeout=WAIT_S)
        for demo in demos:
            for refused in re.findall(r"modem_sim: refused control line: .*", demo.out.text):
                fail(refused)
        if "Received signal 28" in demos[0].out.text:
            fail("a window resize started the throughput test")
    except RuntimeError:
        pass
    finally:
        if shell is not None and shell.poll() is None:
            os.killpg(shell.pid, signal.SIGKILL)
        if demos:
            demos[-1].stop()
    if failures or args.keep:
        for demo in demos:
            print(f"---- demo terminal ({os.path.basename(demo.log_path)}) ----")
            with open(demo.log_path, errors="replace") as f:
                print(f.read()[-20000:])
        print(f"kept: {top}")
        return 1 if failures else 0
    subprocess.run(["rm", "-rf", top])
    print(f"{', '.join(names)}: {marker} commands ran as written")
    return 0


if __name__ == "__main__":
    sys.exit(main())
