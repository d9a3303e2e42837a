"""What the end-to-end tests and the start-up benchmark share: a private X
display, a keyring on the session bus, the demo stack, and the launcher
started from the stack's resource folder with a throw-away data folder.

Every wait has a time-out; every process started here is ended by close().
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
STACK_SCRIPT = os.path.join(HERE, "stack.py")


class Failure(Exception):
    pass


def wait_for(what, check, timeout, interval=0.1):
    """Polls `check` until it returns a true value; fails after `timeout` s."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(interval)


def environment_from(raw):
    """An environment as /proc/PID/environ holds it (NUL-separated NAME=VALUE), as a dict."""
    return dict(entry.decode(errors="replace").partition("=")[::2]
                for entry in raw.split(b"\0") if entry)


def process_environment(pid):
    """The environment process `pid` was started with, as a dict."""
    with open("/proc/%d/environ" % pid, "rb") as f:
        return environment_from(f.read())


def web_process_environments(pid):
    """The environments of the WebKit web processes below the process `pid`."""
    parents, names = {}, {}
    for name in os.listdir("/proc"):
        try:
            with open("/proc/%s/stat" % name) as f:
                parents[int(name)] = int(f.read().rsplit(")", 1)[1].split()[1])
            with open("/proc/%s/comm" % name) as f:
                names[int(name)] = f.read().strip()
        except (OSError, ValueError, IndexError):
            continue
    below = {pid}
    while grown := {child for child, parent in parents.items() if parent in below} - below:
        below |= grown
    found = []
    for child in below - {pid}:
        if names.get(child, "").startswith("WebKitWebProces"):
            try:
                found.append(process_environment(child))
            except OSError:
                continue
    return found


def environment_difference(found, expected):
    """What `found` has that `expected` has not, and the other way round, or
    the empty text when both are the same."""
    extra = sorted("%s=%s" % item for item in found.items() if expected.get(item[0]) != item[1])
    missing = sorted("%s=%s" % item for item in expected.items() if found.get(item[0]) != item[1])
    if not extra and not missing:
        return ""
    return "extra %s, missing %s" % (extra, missing)


def release_port(endpoint):
    """The port of a loopback http release endpoint, or 0 for any other."""
    parts = urllib.parse.urlsplit(endpoint or "")
    if parts.scheme == "http" and parts.hostname in ("127.0.0.1", "localhost") and parts.port:
        return parts.port
    return 0


class Session:
    """A scratch folder holding HOME, the XDG folders, the stack state and
    the display; close() ends everything that was started."""

    def __init__(self, label, keep_scratch=False):
        self.scratch = tempfile.mkdtemp(prefix="kelvara-%s-" % label)
        self.keep_scratch = keep_scratch
        self.processes = []
        home = os.path.join(self.scratch, "home")
        runtime = os.path.join(self.scratch, "run")
        os.makedirs(home, mode=0o700)
        os.makedirs(runtime, mode=0o700)
        self.env = dict(os.environ)
        self.env.update({
            "HOME": home,
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_RUNTIME_DIR": runtime,
            # Needed under Xvfb and as root; test environment only.
            "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1",
            "WEBKIT_DISABLE_COMPOSITING_MODE": "1",
            "NO_AT_BRIDGE": "1",
        })
        for name in ("WAYLAND_DISPLAY", "DISPLAY"):
            self.env.pop(name, None)
        self.data_root = os.path.join(self.env["XDG_DATA_HOME"], "game.kelvara.launcher")
        self.stack = None

    # -- processes ---------------------------------------------------------

    def spawn(self, args, **kwargs):
        kwargs.setdefault("env", self.env)
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        process = subprocess.Popen(args, start_new_session=True, **kwargs)
        self.processes.append(process)
        return process

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait(timeout=10)
        if not self.keep_scratch:
            shutil.rmtree(self.scratch, ignore_errors=True)

    # -- display and keyring -----------------------------------------------

    def start_display(self, size="1400x900x24"):
        read_end, write_end = os.pipe()
        # Only the abstract socket, which is private to the network namespace:
        # displays in other namespaces take the same number (no lock file is
        # made there), and a server that resets after its last client (the
        # launcher restarting itself) while another has removed their shared
        # socket file in /tmp/.X11-unix loses its listener. -noreset keeps the
        # display as it is between clients.
        self.spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", size, "-nolisten",
                    "tcp", "-nolisten", "unix", "-noreset"],
                   pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n"):
            if time.monotonic() > deadline:
                raise Failure("Xvfb did not start")
            chunk = os.read(read_end, 16)
            if not chunk:
                raise Failure("Xvfb ended at start")
            number += chunk
        os.close(read_end)
        self.env["DISPLAY"] = ":" + number.decode().strip()

    def start_keyring(self):
        """An unlocked gnome-keyring on the session bus this process runs in
        (dbus-run-session); never the keyring of the person running it."""
        if not self.env.get("DBUS_SESSION_BUS_ADDRESS"):
            raise Failure("no session bus: run under dbus-run-session")
        subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"],
                       input=b"kelvara-e2e", env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True, timeout=30)

    # -- the stack ---------------------------------------------------------

    def start_stack(self, launcher, endpoint="", rate=0, lifetime=600, timeout=120,
                    release=None, release_version=None):
        """Starts the stack with `launcher` in its resource folder and, when
        `release` is given, that executable published as the launcher
        release `release_version`."""
        state = os.path.join(self.scratch, "stack")
        args = [sys.executable, STACK_SCRIPT, "serve", state, "--launcher", launcher,
                "--release-port", str(release_port(endpoint)), "--rate", str(rate),
                "--lifetime", str(lifetime)]
        if release:
            args += ["--release", release, "--release-version", release_version]
        out = open(os.path.join(self.scratch, "stack.out"), "w")
        process = self.spawn(args, stdout=out, stderr=subprocess.STDOUT)

        def ready():
            if process.poll() is not None:
                with open(os.path.join(self.scratch, "stack.out")) as f:
                    raise Failure("the stack ended at start:\n" + f.read())
            return os.path.exists(os.path.join(state, "stack.json"))

        wait_for("the demo stack", ready, timeout)
        with open(os.path.join(state, "stack.json")) as f:
            self.stack = json.load(f)
        return self.stack

    def stack_log(self, name):
        path = os.path.join(self.stack["log"], name + ".jsonl")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    # -- the launcher ------------------------------------------------------

    def start_launcher(self, log_path):
        log = open(log_path, "wb")
        return self.spawn([self.stack["launcher"]], stdout=log, stderr=subprocess.STDOUT)
