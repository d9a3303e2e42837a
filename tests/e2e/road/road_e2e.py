#!/usr/bin/env python3
"""The whole road in the real launcher window, driven with real input.

Usage (under dbus-run-session, see road.sh):
  road_e2e.py LAUNCHER RELEASE-LAUNCHER RELEASE-VERSION ARTIFACTS-DIR
              CLOSE-WINDOW-HELPER CLIPBOARD-TEXT-HELPER

Starts the demo stack (publishing RELEASE-LAUNCHER, which reports
RELEASE-VERSION, as the signed launcher release), a private X display and a
keyring, leaves a stale run marker behind, then: the launcher starts and
records the unclean shutdown; a player registers and is signed in; the main
build is installed (progress shown) and the unclean shutdown is reported to
the sink; the stand-in game starts with the signed-in profile and the
direct-join argument; the game folder opens in a stand-in file manager; a skin
from the workshop is applied; the launcher updates itself from the offered
release and restarts, and the dock shows the new version with no update
offered; the game, the file manager and the restarted launcher each get the
environment the launcher was started with; the window is closed and the
launcher exits 0 without its run marker. A screenshot of every step is kept in
ARTIFACTS-DIR; the dock and the workshop are checked by their pixels, the
dock's texts through the clipboard.
"""

import filecmp
import os
import re
import shutil
import signal
import sqlite3
import struct
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "stack"))
import harness  # noqa: E402
from harness import (Failure, environment_difference, environment_from,  # noqa: E402
                     process_environment, wait_for)

PLAYER = "Road_Runner"
PASSWORD = "roadtest2024"
STALE_MARKER = "started_at=1 launcher=0.2.6 os=linux arch=x86_64"
DIRECT_JOIN = "--quickPlayMultiplayer=127.0.0.1:25565"

# Where the page puts things in the 1180x760 window at the top-left of the
# screen. The dock is anchored to the bottom, so its upper part moves as the
# account panel changes; each position belongs to the state named, and lies
# inside its element whether or not the launcher-update link shows (it lifts
# the dock by 12 pixels).
AT = {
    "register_tab": (694, 251),  # signed out, login form shown
    "register_name": (590, 259),  # registration form shown
    "force_update": (900, 654),
    "open_folder": (280, 654),
    "play": (590, 654),
    "skins": (1095, 33),
    "preset_forester": (175, 548),  # second preset card, workshop scrolled to top
    "workshop_scroll": (1020, 500),
    "apply_skin": (997, 695),  # workshop scrolled to the bottom
    "workshop_close": (87, 100),  # "К игре"
    "launcher_update": (634, 704),  # the link shows, signed in
    "page_blank": (600, 40),  # nothing to press: a click here only focuses the page
}


class Road:
    def __init__(self, launcher, release, release_version, artifacts, close_helper,
                 clipboard_helper):
        self.launcher_build = launcher
        self.release_build = release
        self.release_version = release_version
        self.artifacts = artifacts
        self.close_helper = close_helper
        self.clipboard_helper = clipboard_helper
        self.session = harness.Session("road")
        self.env = self.session.env
        self.launcher = None
        self.window = None
        self.shots = 0
        self.started_with = None  # the launcher's environment at its start

    # -- input and screenshots ----------------------------------------------

    def xdotool(self, *args, timeout=20):
        return subprocess.run(["xdotool", *args], env=self.env, check=True, timeout=timeout,
                              capture_output=True, text=True).stdout

    def click(self, name):
        x, y = AT[name]
        self.xdotool("mousemove", "--sync", str(x), str(y))
        self.xdotool("click", "1")

    def type_text(self, text):
        # Slow enough for a loaded machine: XTEST drops keys sent in a burst.
        self.xdotool("type", "--delay", "60", text)

    def key(self, *names):
        for name in names:
            self.xdotool("key", name)
            time.sleep(0.1)

    def screenshot(self, label):
        self.shots += 1
        path = os.path.join(self.artifacts, "%02d-%s.png" % (self.shots, label))
        subprocess.run(["import", "-window", "root", path], env=self.env, check=True,
                       timeout=30)
        return path

    def region(self, shot, box):
        """The RGB pixels of box (x, y, width, height) of a screenshot."""
        x, y, width, height = box
        raw = subprocess.run(["convert", shot, "-crop", "%dx%d+%d+%d" % (width, height, x, y),
                              "+repage", "-depth", "8", "rgb:-"],
                             check=True, timeout=30, capture_output=True).stdout
        return [tuple(raw[i:i + 3]) for i in range(0, len(raw), 3)]

    def share(self, shot, box, predicate):
        pixels = self.region(shot, box)
        return sum(1 for p in pixels if predicate(p)) / max(1, len(pixels))

    def page_text(self):
        """The page's text (select all, copy), case-folded: the dock writes
        its labels in capitals."""
        self.xdotool("windowfocus", "--sync", self.window)
        self.click("page_blank")
        self.xdotool("key", "ctrl+a", "ctrl+c")
        time.sleep(0.5)
        text = subprocess.run([self.clipboard_helper], env=self.env, check=True, timeout=20,
                              capture_output=True, text=True).stdout
        with open(os.path.join(self.artifacts, "page-text-%02d.txt" % self.shots), "w") as f:
            f.write(text)
        return text.casefold()

    def expect_share(self, shot, what, box, predicate, at_least):
        found = self.share(shot, box, predicate)
        if found < at_least:
            raise Failure("%s: %.0f%% of %s matched, expected at least %.0f%% (see %s)" %
                          (what, found * 100, box, at_least * 100, shot))

    # -- facts from the data folder and the stack ---------------------------

    def diagnostics(self, name):
        return os.path.join(self.session.data_root, "diagnostics", name)

    def error_records(self):
        """(event kind, severity) of every stored error record."""
        path = self.diagnostics("history.sqlite")
        if not os.path.exists(path):
            return []
        with sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=5) as db:
            return db.execute("SELECT event_kind, severity FROM errors").fetchall()

    def script_error_reports(self):
        """Summaries of the page's reports of uncaught script errors."""
        path = self.diagnostics("history.sqlite")
        if not os.path.exists(path):
            return []
        with sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=5) as db:
            return [row[0] for row in db.execute(
                "SELECT summary FROM errors WHERE event_kind = 'ui_error' "
                "AND phase IN ('webview', 'webview_promise')")]

    def drasl_paths(self):
        return [(r["method"], r["path"], r["status"]) for r in self.session.stack_log("drasl")]

    def find_window(self):
        """The id of the visible launcher window, or None."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Minecraft$"],
                               env=self.env, capture_output=True, text=True,
                               timeout=30).stdout.split()
        return found[0] if found else None

    def launcher_alive(self):
        if self.launcher.poll() is not None:
            raise Failure("the launcher ended early with %s" % self.launcher.returncode)
        return True

    # -- the steps -----------------------------------------------------------

    def start(self):
        self.session.start_display()
        self.session.start_keyring()
        # A slow download, so the progress can be seen and photographed.
        stack = self.session.start_stack(self.launcher_build, rate=2_000_000, lifetime=280,
                                         release=self.release_build,
                                         release_version=self.release_version)
        self.env["KELVARA_TEST_UPDATE_ENDPOINT"] = stack["release_endpoint"]
        self.env["KELVARA_TEST_UPDATE_PUBKEY"] = stack["release_pubkey"]
        os.makedirs(os.path.dirname(self.diagnostics("x")), exist_ok=True)
        with open(self.diagnostics("launcher-running.marker"), "w") as f:
            f.write(STALE_MARKER)
        self.file_manager_record = self.install_file_manager()
        self.started_with = dict(self.env)
        self.launcher = self.session.start_launcher(os.path.join(self.artifacts, "launcher.log"))
        self.window = wait_for("the launcher window", lambda: self.launcher_alive() and
                               self.find_window(), 60, 0.3)

        def marker_rewritten():
            try:
                with open(self.diagnostics("launcher-running.marker")) as f:
                    return f.read() != STALE_MARKER
            except FileNotFoundError:
                return False

        wait_for("a fresh run marker", marker_rewritten, 30)
        records = self.error_records()
        if [kind for kind, _ in records] != ["unclean_shutdown"]:
            raise Failure("expected one unclean_shutdown record, found %s" % records)
        # The page's start-up ends with the Thornvale update check.
        wait_for("the start-up checks", lambda: self.launcher_alive() and any(
            r["path"] == "/files/thornvale/manifest.json.sig"
            for r in self.session.stack_log("files")), 60, 0.3)
        time.sleep(1)
        self.screenshot("start")

    def register(self):
        self.click("register_tab")
        time.sleep(1)
        self.click("register_name")
        time.sleep(0.3)
        self.type_text(PLAYER)
        self.key("Tab")
        self.type_text(PASSWORD)
        self.key("Tab")
        self.type_text(PASSWORD)
        self.screenshot("registration-form")
        self.key("Tab", "Return")
        wait_for("registration and sign-in", lambda: self.launcher_alive() and
                 ("POST", "/drasl/api/v2/login", 200) in self.drasl_paths(), 60, 0.3)
        if ("POST", "/web/register", 303) not in self.drasl_paths():
            raise Failure("the account was not created: %s" % self.drasl_paths())
        stored = subprocess.run(["secret-tool", "lookup", "service", "game.kelvara.launcher",
                                 "user", "drasl-session"], env=self.env, capture_output=True,
                                timeout=20)
        if stored.returncode != 0 or not stored.stdout:
            raise Failure("no session in the keyring after sign-in")
        time.sleep(2)
        shot = self.screenshot("dock-signed-in")
        # The account panel is gone: the dock shrinks and the sky shows where
        # the sign-in form was.
        self.expect_share(shot, "sky above the signed-in dock", (300, 200, 400, 80),
                          lambda p: p[2] > 100 or p[1] > 80, 0.9)
        # The green "… · ГОТОВ К ИГРЕ" line under the account name.
        self.expect_share(shot, "green ready line", (450, 500, 300, 30),
                          lambda p: p[1] > p[0] + 50 and p[1] > p[2] + 50, 0.02)
        # The play button stays grey until a build is installed.
        self.expect_share(shot, "grey play button", (440, 635, 120, 30),
                          lambda p: abs(p[0] - p[1]) < 25 and p[0] < 160, 0.6)

    def install_main_build(self):
        self.click("force_update")
        wait_for("the download to begin", lambda: os.path.isdir(
            os.path.join(self.session.data_root, "staging")), 30, 0.1)
        time.sleep(1.2)
        # The page shows "... скачано N%" in the dock now; kept for the eye.
        self.screenshot("install-progress")
        wait_for("the main build to be active", lambda: self.launcher_alive() and os.path.exists(
            os.path.join(self.session.data_root, "active.json")), 90, 0.3)
        # The server logs a download as complete after its last byte is sent,
        # so the launcher can have activated the build a moment before.
        artifacts = ("/files/main/runtime/runtime.zip", "/files/main/game/mods/kelvara-demo-pack.jar")

        def downloaded():
            done = [r["path"] for r in self.session.stack_log("files") if r.get("complete")]
            return all(artifact in done for artifact in artifacts)

        wait_for("the server to log both artifacts as downloaded in full", downloaded, 10, 0.1)
        # With a build installed the reports have an address: the page's
        # refresh after the install delivers the start-up record.
        wait_for("the unclean-shutdown report at the sink", lambda: any(
            (r["report"] or {}).get("event_kind") == "unclean_shutdown"
            for r in self.session.stack_log("reports")), 30, 0.3)
        time.sleep(2)
        shot = self.screenshot("installed")
        self.expect_share(shot, "yellow play button", (440, 635, 120, 30),
                          lambda p: p[0] > 200 and p[1] > 150 and p[2] < 120, 0.6)

    def install_file_manager(self):
        """A stand-in xdg-open, first on the launcher's PATH, that records the
        environment it was started with; returns the record's path."""
        folder = os.path.join(self.session.scratch, "bin")
        os.makedirs(folder)
        record = os.path.join(self.session.scratch, "file-manager.environ")
        with open(os.path.join(folder, "xdg-open"), "w") as f:
            f.write("#!/bin/sh\ncat /proc/$$/environ > '%s.part' && mv '%s.part' '%s'\n" %
                    (record, record, record))
        os.chmod(os.path.join(folder, "xdg-open"), 0o755)
        self.env["PATH"] = folder + ":" + self.env["PATH"]
        return record

    def expect_launcher_environment(self, what, environment):
        """The launcher's children (and the launcher after a restart) get the
        environment it was started with: nothing it set for its web process."""
        difference = environment_difference(environment, self.started_with)
        if difference:
            raise Failure("%s did not get the launcher's environment: %s" % (what, difference))

    def play(self):
        self.click("play")
        log = os.path.join(self.session.data_root, "diagnostics", "game-latest.log")

        def game_arguments():
            try:
                with open(log) as f:
                    lines = f.read().splitlines()
            except FileNotFoundError:
                return None
            args = [line[4:] for line in lines if line.startswith("ARG ")]
            return args if args and args[-1] == DIRECT_JOIN else None

        args = wait_for("the stand-in game", game_arguments, 60, 0.3)
        if args[args.index("--username") + 1] != PLAYER:
            raise Failure("the game was not started for %s: %s" % (PLAYER, args))
        if not re.fullmatch(r"[0-9a-f]{32}", args[args.index("--uuid") + 1]):
            raise Failure("the game got no profile id: %s" % args)
        time.sleep(1)
        self.screenshot("game-started")
        self.expect_launcher_environment("the game", process_environment(self.game_pid()))
        self.close_game()

    def open_folder(self):
        self.click("open_folder")
        record = self.file_manager_record
        wait_for("the file manager", lambda: self.launcher_alive() and os.path.exists(record),
                 30, 0.3)
        with open(record, "rb") as f:
            self.expect_launcher_environment("the file manager", environment_from(f.read()))

    def game_pid(self):
        found = subprocess.run(["pgrep", "-f", self.session.scratch + ".*StandInGame"],
                               capture_output=True, text=True, timeout=10).stdout.split()
        if len(found) != 1:
            raise Failure("expected one stand-in game, found %s" % found)
        return int(found[0])

    def close_game(self):
        os.kill(self.game_pid(), signal.SIGTERM)
        log = os.path.join(self.session.data_root, "diagnostics", "game-latest.log")
        wait_for("the game to close", lambda: "STAND-IN GAME CLOSED" in open(log).read(), 30)

    def apply_skin(self):
        self.click("skins")
        wait_for("the skin profile", lambda: self.launcher_alive() and any(
            p[1] == "/drasl/api/v2/user" and p[2] == 200 for p in self.drasl_paths()), 30, 0.3)
        time.sleep(2)
        self.click("preset_forester")
        time.sleep(1)
        shot = self.screenshot("workshop")
        # The workshop replaces the dock: the "Скины" button is gone, and the
        # front view shows the forester preset in green.
        self.expect_share(shot, "no skins button", (1060, 20, 70, 25),
                          lambda p: not (p[0] > 200 and p[1] > 150 and p[2] < 120), 0.95)
        self.expect_share(shot, "green forester in the front view", (975, 360, 90, 100),
                          lambda p: p[1] > p[0] + 30 and p[1] > p[2] + 30, 0.6)
        self.xdotool("mousemove", "--sync", *map(str, AT["workshop_scroll"]))
        for _ in range(10):
            self.xdotool("click", "5")
        time.sleep(1)
        self.screenshot("workshop-scrolled")
        self.click("apply_skin")
        skins = wait_for("the skin upload", lambda: self.launcher_alive() and
                         self.session.stack_log("skins"), 30, 0.3)
        time.sleep(1.5)
        shot = self.screenshot("skin-applied")
        # The "current skin" picture now shows the forester that was sent,
        # not the teal default skin of a new account.
        self.expect_share(shot, "green forester as the current skin", (140, 140, 70, 40),
                          lambda p: p[1] > p[0] + 30 and p[1] > p[2] + 30, 0.3)
        with open(skins[0]["file"], "rb") as f:
            check_clean_skin(f.read())

    def update_launcher(self):
        """The launcher replaces itself with the offered release and starts
        again (the same process, a new window); the new launcher shows the
        release's version and finds no newer release."""
        self.click("workshop_close")
        time.sleep(1.5)
        self.screenshot("launcher-update-offered")
        offer = "новый лаунчер %s готов к установке" % self.release_version

        def offered():
            text = self.page_text()
            return offer in text and "обновить лаунчер" in text

        wait_for("the offer of the release %s" % self.release_version, offered, 20, 1)
        latest = "/_kelvara/launcher/latest.json"
        package = "/_kelvara/launcher/" + os.path.basename(self.session.stack["release_package"])
        self.click("launcher_update")

        def checked_after_install():
            paths = [r["path"] for r in self.session.stack_log("release") if r["status"] == 200]
            return package in paths and latest in paths[paths.index(package) + 1:]

        # The new launcher's first check for an update follows the download.
        wait_for("the restarted launcher's update check", lambda: self.launcher_alive() and
                 checked_after_install(), 90, 0.3)
        installed = os.path.join(self.session.stack["resources"], "kelvara-launcher")
        if not filecmp.cmp(installed, self.session.stack["release_package"], shallow=False):
            raise Failure("the launcher executable was not replaced by the release package")

        def marker_of_new_version():
            try:
                with open(self.diagnostics("launcher-running.marker")) as f:
                    return " launcher=%s " % self.release_version in f.read()
            except FileNotFoundError:
                return False

        wait_for("the run marker of the new version", marker_of_new_version, 30, 0.3)

        # The old window went with the old program (the X server may hand its
        # id to the new one); the new program writes its marker once its
        # window is up.
        self.window = wait_for("the restarted launcher's window", lambda: self.launcher_alive()
                               and self.find_window(), 30, 0.3)
        time.sleep(2)
        self.screenshot("launcher-updated")
        label = "лаунчер v%s" % self.release_version

        def label_shown():
            text = self.page_text()
            return text if label in text else None

        text = wait_for("the new version in the dock", label_shown, 20, 1)
        if "обновить лаунчер" in text or "новый лаунчер" in text:
            raise Failure("the updated launcher is still offered an update: %r" % text)
        self.expect_launcher_environment("the restarted launcher",
                                         process_environment(self.launcher.pid))
        # It still runs its page's script in the interpreter.
        environments = harness.web_process_environments(self.launcher.pid)
        if not environments or any(e.get("JSC_useJIT") != "false" for e in environments):
            raise Failure("the restarted launcher's web process runs with the JIT compilers")

    def close(self):
        if subprocess.run([self.close_helper, self.window], env=self.env,
                          timeout=20).returncode != 0:
            raise Failure("the close request was not sent")
        try:
            code = self.launcher.wait(timeout=30)
        except subprocess.TimeoutExpired:
            raise Failure("the launcher did not exit within 30 s of the close request")
        if code != 0:
            raise Failure("the launcher exited with %s" % code)
        if os.path.exists(self.diagnostics("launcher-running.marker")):
            raise Failure("the run marker is still there after an ordinary exit")
        # The game was closed normally: no record beyond the start-up one is
        # critical.
        critical = [kind for kind, severity in self.error_records() if severity == "critical"]
        if critical != ["unclean_shutdown"]:
            raise Failure("unexpected critical records after the run: %s" % critical)
        # The whole road, workshop included, raised no uncaught script error.
        script_errors = self.script_error_reports()
        if script_errors:
            raise Failure("the page reported script errors: %s" % script_errors)

    def run(self):
        try:
            self.start()
            self.register()
            self.install_main_build()
            self.play()
            self.open_folder()
            self.apply_skin()
            self.update_launcher()
            self.close()
        except Exception:
            try:
                self.screenshot("failure")
            except Exception:
                pass
            raise
        finally:
            shutil.copy(os.path.join(self.session.scratch, "stack.out"), self.artifacts)
            self.session.close()


def check_clean_skin(png):
    """A 64x64 8-bit RGBA PNG of IHDR, IDAT and IEND chunks only."""
    if not png.startswith(b"\x89PNG\r\n\x1a\n"):
        raise Failure("the uploaded skin is not a PNG")
    offset, kinds, ihdr = 8, [], None
    while offset < len(png):
        length, kind = struct.unpack(">I4s", png[offset:offset + 8])
        data = png[offset + 8:offset + 8 + length]
        crc = struct.unpack(">I", png[offset + 8 + length:offset + 12 + length])[0]
        if zlib.crc32(kind + data) & 0xFFFFFFFF != crc:
            raise Failure("the uploaded skin has a damaged %s chunk" % kind)
        kinds.append(kind.decode("latin-1"))
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", data)
        offset += 12 + length
    if ihdr is None or ihdr[:4] != (64, 64, 8, 6):
        raise Failure("the uploaded skin is not 64x64 RGBA: %s" % (ihdr,))
    if set(kinds) - {"IHDR", "IDAT", "IEND"}:
        raise Failure("the uploaded skin keeps extra chunks: %s" % kinds)


def main():
    launcher, release, release_version, artifacts, close_helper, clipboard_helper = sys.argv[1:7]
    shutil.rmtree(artifacts, ignore_errors=True)
    os.makedirs(artifacts)
    # A time-out or Ctrl-C still ends every process this run started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("road_e2e: terminated"))
    started = time.monotonic()
    try:
        Road(launcher, release, release_version, artifacts, close_helper,
             clipboard_helper).run()
    except Failure as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        return 1
    print("road passed in %.1f s; screenshots in %s" % (time.monotonic() - started, artifacts))
    return 0


if __name__ == "__main__":
    sys.exit(main())
