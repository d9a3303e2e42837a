#!/usr/bin/env python3
"""The real launcher on the real page, under Xvfb (run by with_xvfb.sh).

Starts kelvara-launcher from a throw-away resource folder (with a
service-config.json) on a private D-Bus session with an unlocked
gnome-keyring, finds its window by title, reads the page's text through the
clipboard, checks the failure state and its reports with no service reachable,
takes a screenshot, ends it with SIGTERM and checks a clean exit.
Usage: launcher_e2e.py LAUNCHER INVOKE CLIPBOARD-TEXT ARTIFACT-DIR
"""
import json
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "stack"))
from harness import web_process_environments  # noqa: E402


def run(args, timeout=5, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout, **kwargs)


def wait_until(what, probe, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = probe()
        if value:
            return value
        time.sleep(0.25)
    raise SystemExit(f"FAIL timed out waiting for {what}")


def find_window():
    found = run(["xdotool", "search", "--name", "^Minecraft$"])
    ids = found.stdout.split()
    return ids[0] if ids else None


CLIPBOARD = ""


def page_text(window):
    """Selects the whole page and copies it; returns the clipboard text."""
    run(["xdotool", "windowfocus", window])
    run(["xdotool", "mousemove", "--window", window, "600", "40", "click", "1"])
    run(["xdotool", "key", "ctrl+a", "ctrl+c"])
    time.sleep(0.2)
    return run([CLIPBOARD], timeout=10).stdout


# With no service reachable (no channel files, a self-update address nobody
# listens on), these start-up checks fail; each must be reported exactly once.
EXPECTED_REPORTS = {"game_update_check": 1, "launcher_update_check": 1, "thornvale_status": 1}


def page_reports(store):
    """Counts the page's failure reports per phase in the error store."""
    if not os.path.exists(store):
        return {}
    with sqlite3.connect(f"file:{store}?mode=ro", uri=True, timeout=5) as db:
        rows = db.execute("SELECT phase, count(*) FROM errors WHERE event_kind = 'ui_error' "
                          "GROUP BY phase").fetchall()
    return dict(rows)


def main():
    global CLIPBOARD
    launcher, invoke, CLIPBOARD, artifacts = sys.argv[1:5]
    os.makedirs(artifacts, exist_ok=True)
    scratch = tempfile.mkdtemp(prefix="kelvara-e2e-")
    try:
        home = os.path.join(scratch, "home")
        runtime = os.path.join(scratch, "run")
        app = os.path.join(scratch, "app")
        for folder in (home, runtime, app):
            os.makedirs(folder, mode=0o700)
        shutil.copy2(launcher, os.path.join(app, "kelvara-launcher"))
        with open(os.path.join(app, "service-config.json"), "w") as config:
            json.dump({"auth_api": "http://127.0.0.1:9/", "server_address": "127.0.0.1:25565"},
                      config)
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"))
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        started = time.monotonic()
        process = subprocess.Popen(
            ["dbus-run-session", "--", "sh", "-c",
             'printf e2e | gnome-keyring-daemon --unlock --components=secrets >/dev/null; '
             'exec "$0"', os.path.join(app, "kelvara-launcher"), "--ignored-argument"],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            window = wait_until("the window titled Minecraft", find_window, 45)
            print(f"ok   window {window} after {time.monotonic() - started:.1f}s")
            geometry = run(["xdotool", "getwindowgeometry", window]).stdout
            print("     " + " ".join(geometry.split()))
            assert "1180x760" in geometry, "window is not 1180x760"

            # With the bridge the page asks launcher_status, account_status and
            # then launcher_version; only the real page (never its preview
            # state) says the build is not installed.
            seen = [""]

            def version_shown():
                text = seen[0] = page_text(window).casefold()
                return text if "лаунчер v0.2.6" in text and "не установлена" in text else None
            try:
                text = wait_until("the page to show the launcher version", version_shown, 45)
            except SystemExit:
                run(["import", "-window", "root", os.path.join(artifacts, "launcher-failed.png")],
                    timeout=10)
                print("     page text: " + " ".join(seen[0].split())[:400])
                raise
            print("ok   page rendered and launcher_version answered through the bridge")

            # The page's script runs in JavaScriptCore's interpreter, which the web
            # process takes from the environment it was started with.
            pid = int(run(["xdotool", "getwindowpid", window]).stdout.strip())
            environments = web_process_environments(pid)
            if not environments or any(e.get("JSC_useJIT") != "false" for e in environments):
                raise SystemExit("FAIL the web process runs with the JIT compilers")
            print("ok   the web process runs without the JIT compilers")

            # Nothing is reachable: the page settles on its failure state
            # instead of hanging, and reports each failure once.
            wait_until("the update failure state",
                       lambda: "проверка обновлений недоступна" in page_text(window).casefold(),
                       45)
            store = os.path.join(home, "data", "game.kelvara.launcher", "diagnostics",
                                 "history.sqlite")
            wait_until("the page's failure reports",
                       lambda: set(page_reports(store)) >= set(EXPECTED_REPORTS), 45)
            time.sleep(1.5)  # a second report of the same failure would land by now
            reports = page_reports(store)
            if reports != EXPECTED_REPORTS:
                raise SystemExit(f"FAIL failure reports per phase: {reports}")
            print(f"ok   failure state shown; each failure reported once: {reports}")
            # One more click on the sky clears the selection before the picture.
            run(["xdotool", "mousemove", "--window", window, "600", "40", "click", "1"])
            time.sleep(0.3)
            screenshot = os.path.join(artifacts, "launcher.png")
            run(["import", "-window", "root", screenshot], timeout=10)
            print(f"ok   screenshot {screenshot}")

            # The set-up hook left its run marker; the exit event must remove it.
            marker = os.path.join(home, "data", "game.kelvara.launcher", "diagnostics",
                                  "launcher-running.marker")
            marker_while_running = os.path.exists(marker)
            os.kill(pid, signal.SIGTERM)
            code = process.wait(timeout=10)
            stderr = process.stderr.read()
            if code != 0:
                raise SystemExit(f"FAIL exit code {code}; stderr:\n{stderr}")
            print("ok   clean exit (code 0) on SIGTERM")
            if not marker_while_running:
                raise SystemExit("FAIL the set-up hook left no run marker")
            if os.path.exists(marker):
                raise SystemExit("FAIL the exit event did not run: the run marker is still there")
            print("ok   set-up ran and the exit event removed its run marker")
            errors = run([invoke, "recent_errors", '{"limit":50}'], env=env, timeout=10)
            print(f"     error store after the run: {errors.stdout.strip()[:300]}")
            print(f"     page text: {' '.join(text.split())[:200]}")
        finally:
            if process.poll() is None:
                process.kill()
                process.wait(timeout=5)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
