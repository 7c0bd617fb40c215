#!/usr/bin/python3
"""Runs `scripts/run-demo` the ways a user meets it failing, and in a deep root; and the binder
client without a daemon, or outliving it.

    run_demo_test.py SOURCE_DIR BUILD_DIR CASE

Each case runs the demo in a folder of its own and checks its exit status and the line that says
why; `deep_root` runs it in a root of 150 characters and uses the daemon through both clients.
"""

import os
import re
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time

# Bounds for what is awaited; reached only when the demo is wrong.
WAIT_S = 60
# The clients, in the build folder.
PLATFORM = "vendor/kesto/corvane_platform"
BINDER_CLIENT = "tools/binder_client/corvane_binder_client"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Demo:
    """The demo in its own session, its terminal collected as it grows."""

    def __init__(self, source, build, root, env):
        self.text = ""
        self.ended = False
        self.lock = threading.Condition()
        self.process = subprocess.Popen(
            [os.path.join(source, "scripts/run-demo"), build, root], env=env,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            start_new_session=True)
        threading.Thread(target=self._follow, daemon=True).start()

    def _follow(self):
        while True:
            chunk = os.read(self.process.stdout.fileno(), 65536)
            with self.lock:
                self.text += chunk.decode(errors="replace")
                self.ended = not chunk
                self.lock.notify_all()
            if not chunk:
                return

    def wait_for(self, text, timeout=WAIT_S, start=0):
        """True once the output from `start` on holds `text`; False when it ends or the time is up
        first."""
        deadline = time.monotonic() + timeout
        with self.lock:
            while text not in self.text[start:] and not self.ended:
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.lock.wait(left)
            return text in self.text[start:]

    def size(self):
        with self.lock:
            return len(self.text)

    def finish(self, timeout=WAIT_S):
        """The demo's exit status (None when it had to be killed), its whole output read."""
        try:
            status = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            status = None
        with self.lock:
            self.lock.wait_for(lambda: self.ended, timeout=10)
        return status


def interrupt(demo):
    """Ctrl-C to the demo; its exit status, as finish."""
    demo.process.send_signal(signal.SIGINT)
    return demo.finish()


def expect_stop(demo, line):
    """The demo ends by itself with status 1 and `line` (a pattern) as its cause; a wait that ran
    out would name another cause."""
    status = demo.finish()
    failures = []
    if status != 1:
        failures.append(f"exit status {status}, wanted 1")
    if not re.search(line, demo.text, re.M):
        failures.append(f"no line matching {line!r} in:\n{demo.text}")
    return failures


def case_bad_build(source, build, top, env):
    demo = Demo(source, os.path.join(top, "no-build"), os.path.join(top, "root"), env)
    return expect_stop(demo, r"^run-demo: .*/no-build/vendor/kesto/corvane_platform is missing; "
                       r"build first \(make build-release\)$")


def case_taken_at_port(source, build, top, env):
    with socket.socket() as holder:
        holder.bind(("127.0.0.1", 0))
        holder.listen(1)
        port = holder.getsockname()[1]
        demo = Demo(source, build, os.path.join(top, "root"), dict(env, CORVANE_AT_PORT=str(port)))
        return expect_stop(demo, rf"^run-demo: the AT port {port} is taken; set CORVANE_AT_PORT to "
                           r"a free port$")


def case_sim_cannot_start(source, build, top, env):
    # A node path that holds a plain file: the simulated modem says why it cannot start.
    root = os.path.join(top, "root")
    os.makedirs(os.path.join(root, "dev"))
    with open(os.path.join(root, "dev/oem_ipc1"), "w") as f:
        f.write("not a socket")
    demo = Demo(source, build, root, env)
    failures = expect_stop(demo, r"^run-demo: the simulated modem did not start \(exit status 1\): "
                           r"/dev/oem_ipc1: exists and is not a socket$")
    if "Starting the Corvane Platform server!" in demo.text:
        failures.append("the daemon was started")
    return failures


def case_daemon_fails(source, build, top, env):
    # A link where the daemon keeps its files: the daemon refuses to start, the demo must not go on.
    root = os.path.join(top, "root")
    os.makedirs(os.path.join(root, "data/vendor"))
    os.makedirs(os.path.join(top, "elsewhere"))
    os.symlink(os.path.join(top, "elsewhere"), os.path.join(root, "data/vendor/radio"))
    demo = Demo(source, build, root, env)
    failures = expect_stop(demo, r"^run-demo: the daemon did not start \(exit status [1-9]\d*\); its "
                           r"log above says why$")
    if "boot state OFFLINE -> 3" in demo.text:
        failures.append("the demo went on: the modem was booted")
    return failures


def run(command, env):
    return subprocess.run(command, env=env, capture_output=True, text=True, timeout=WAIT_S)


def rpc_round_trip(build, env):
    """Failures of a pw_rpc call of a platform client through binder, the daemon and the modem."""
    answer = run([os.path.join(build, BINDER_CLIENT), "rpc", "sync",
                  "6", "51ddd8d6", "ebbe179a"], env)
    if answer.returncode != 0 or "status=OK" not in answer.stdout:
        return [f"rpc round trip: status {answer.returncode}:\n{answer.stdout}{answer.stderr}"]
    return []


def case_second_demo(source, build, top, env):
    # A second demo, and a second simulator, in a root whose demo runs: both refuse, and the first
    # demo's modem and nodes stay as they were.
    root = os.path.join(top, "root")
    first = Demo(source, build, root, env)
    failures = []
    try:
        if not first.wait_for("Set active handler to Rpc!"):
            return ["the first demo did not come up"]
        second = Demo(source, build, root, env)
        failures += expect_stop(second, r"^run-demo: a demo already runs in .*/root: its daemon "
                                r"\(pid \d+\) holds the root; stop it \(Ctrl-C in its terminal\) "
                                r"or choose another root$")
        if "==== corvane_platform demo" in second.text:
            failures.append("the second demo went on")
        sim = run([os.path.join(build, "tools/modem_sim/corvane_modem_sim"), "--boot", "offline"],
                  dict(env, CORVANE_ROOT=root))
        if sim.returncode != 1 or not re.search(
                r"^corvane_modem_sim: another simulated modem runs in this root \(pid \d+\)$",
                sim.stderr, re.M):
            failures.append(f"a second simulator: status {sim.returncode}:\n{sim.stderr}")
        for node in ("oem_ipc1", "oem_ipc3", "umts_boot0"):
            if not stat.S_ISSOCK(os.lstat(os.path.join(root, "dev", node)).st_mode):
                failures.append(f"dev/{node} is no longer a socket")
        failures += rpc_round_trip(build, dict(env, CORVANE_ROOT=root))
        if first.text.count("boot state OFFLINE -> 3") > 1:
            failures.append("the first demo's modem booted again")
    except OSError as error:
        failures.append(str(error))
    finally:
        status = interrupt(first)
    if status != 0:
        failures.append(f"the first demo stopped with exit status {status}, wanted 0")
    return failures


def case_reboot_modemstat(source, build, top, env):
    # The modem crashes and boots again: the first report request after it is answered on a new
    # stream (the daemon ended the old one when the modem left online).
    root = os.path.join(top, "root")
    demo = Demo(source, build, root, env)
    failures = []
    try:
        if not demo.wait_for("Set active handler to Rpc!"):
            return ["the demo did not come up"]
        # One report before the crash, so the modem has a stream open to lose.
        client_env = dict(env, CORVANE_ROOT=root)
        platform = os.path.join(build, PLATFORM)
        start = demo.size()
        run([platform, "--modemstat"], client_env)
        if not demo.wait_for("ModemStat: ", start=start):
            return ["no \"ModemStat: \" before the crash"]
        start = demo.size()
        with open(os.path.join(root, "modem_sim.ctl"), "w") as control:
            control.write("crash\nbooting,wait:1000,online\n")
        if not demo.wait_for("Set active handler to Rpc!", start=start):
            return ["the daemon did not follow the modem back online"]
        start = demo.size()
        answer = run([platform, "--modemstat"], client_env)
        if answer.returncode != 0:
            failures.append(f"--modemstat: status {answer.returncode}")
        if not demo.wait_for("ModemStat: ", start=start):
            failures.append("no \"ModemStat: \" for the first request after the boot")
    finally:
        interrupt(demo)
    return failures


def case_binder_client_alone(source, build, top, env):
    # No daemon in the root: the binder client names where it looked, makes nothing there, and an
    # unknown command is named before any of it.
    root = os.path.join(top, "root")
    os.makedirs(root)
    client = os.path.join(build, BINDER_CLIENT)
    client_env = dict(env, CORVANE_ROOT=root)
    failures = []
    for args, status, pattern in [
            (["version"], 1, rf"^corvane_binder_client: .* is not registered: no folder "
                             rf"{re.escape(root)}/dev/socket/binder/services "),
            (["rpc", "listen-all"], 2, r"^corvane_binder_client: unknown command: rpc$"),
            (["bogus"], 2, r"^corvane_binder_client: unknown command: bogus$")]:
        answer = run([client] + args, client_env)
        if answer.returncode != status or not re.search(pattern, answer.stderr, re.M):
            failures.append(f"{args}: status {answer.returncode}, wanted {status} and "
                            f"{pattern!r}:\n{answer.stderr}")
    if os.listdir(root):
        failures.append(f"the client made {os.listdir(root)} in the root")
    return failures


def case_client_outlives_daemon(source, build, top, env):
    # A client waiting in the background says so when the daemon goes, and ends.
    root = os.path.join(top, "root")
    demo = Demo(source, build, root, env)
    failures = []
    listener = None
    try:
        if not demo.wait_for("Set active handler to Rpc!"):
            return ["the demo did not come up"]
        listener = subprocess.Popen(
            [os.path.join(build, BINDER_CLIENT), "listen", "7"],
            env=dict(env, CORVANE_ROOT=root), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            text=True)
        if listener.stdout.readline().strip() != "listening on channel 7":
            failures.append("the client did not listen")
    finally:
        interrupt(demo)
    if listener is not None:
        try:
            rest, _ = listener.communicate(timeout=WAIT_S)
        except subprocess.TimeoutExpired:
            listener.kill()
            rest, _ = listener.communicate()
            failures.append("the client still waits after the daemon died")
        if listener.returncode != 1 or "corvane_binder_client: the daemon died" not in rest:
            failures.append(f"client: status {listener.returncode}:\n{rest}")
    return failures


def case_deep_root(source, build, top, env):
    # Every socket of the demo (device nodes, UMI, binder) lies deeper than a socket address holds.
    root = top
    while len(root) < 150:
        root = os.path.join(root, "d" * min(40, 149 - len(root)))
    os.makedirs(root)
    failures = []
    if len(root) != 150:
        failures.append(f"the root is {len(root)} characters long")
    demo = Demo(source, build, root, env)
    try:
        if not demo.wait_for("Set active handler to Rpc!"):
            return failures + ["the demo did not come up"]
        client_env = dict(env, CORVANE_ROOT=root)
        for command, wanted in [
                ([os.path.join(build, PLATFORM), "--state"],
                 "[trisk] Result Status: OK"),
                ([os.path.join(build, BINDER_CLIENT), "version"],
                 "version 3")]:
            answer = run(command, client_env)
            if answer.returncode != 0 or wanted not in answer.stdout + answer.stderr:
                failures.append(f"{command[-1]}: status {answer.returncode}, output lacks "
                                f"{wanted!r}:\n{answer.stdout}{answer.stderr}")
    finally:
        status = interrupt(demo)
    if status != 0:
        failures.append(f"stopped with Ctrl-C, exit status {status}, wanted 0")
    if "run-demo: stopped" not in demo.text:
        failures.append("no line \"run-demo: stopped\"")
    return failures


CASES = {
    "bad_build": case_bad_build,
    "taken_at_port": case_taken_at_port,
    "sim_cannot_start": case_sim_cannot_start,
    "deep_root": case_deep_root,
    "daemon_fails": case_daemon_fails,
    "second_demo": case_second_demo,
    "reboot_modemstat": case_reboot_modemstat,
    "binder_client_alone": case_binder_client_alone,
    "client_outlives_daemon": case_client_outlives_daemon,
}


def main():
    source, build, case = sys.argv[1:4]
    source, build = os.path.realpath(source), os.path.realpath(build)
    env = {k: v for k, v in os.environ.items() if not k.startswith("CORVANE_")}
    env["CORVANE_AT_PORT"] = str(free_port())
    top = tempfile.mkdtemp(prefix="corvane-demo-")
    failures = CASES[case](source, build, top, env)
    if failures:
        for failure in failures:
            print("FAIL: " + failure)
        print(f"kept: {top}")
        return 1
    subprocess.run(["rm", "-rf", top])
    print(f"{case}: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
