#!/usr/bin/env python3
"""The local demo stack: every peer the launcher talks to, on 127.0.0.1 only.

Usage:
  stack.py keys STATE
      Makes the stack's keys in STATE/keys when they are missing and prints
      the base64 text of the launcher-release public-key file (minisign), the
      value a demo build is configured with.
  stack.py serve STATE [--launcher EXE] [--release EXE --release-version V]
                       [--release-port N] [--rate BYTES] [--lifetime SECONDS]
      Generates the update sites of both game builds (a runtime ZIP with the
      stand-in game and its launch profile, a mod file, a manifest signed with
      Ed25519), the launcher release V when --release is given (EXE signed
      with minisign; it must be a launcher that reports V, or the updated
      launcher would be offered the same release again), and the resource
      folder STATE/resources ("service-config.json", both channel files, and
      a copy of --launcher's EXE). Then serves, each on its own port:
      a Drasl account service, the update server, a report sink and the
      release endpoint (on --release-port when given). Writes STATE/stack.json
      and prints "READY <path of stack.json>". Ends on SIGTERM or SIGINT, or
      when --lifetime runs out.

What the peers received is kept in STATE/log: one JSON line per request in
drasl.jsonl, files.jsonl, reports.jsonl and release.jsonl, and every uploaded
skin as skins/skin-N.png. Passwords and tokens are never written there.
"""

import argparse
import base64
import hashlib
import json
import os
import platform
import re
import secrets
import shutil
import signal
import struct
import subprocess
import sys
import threading
import time
import urllib.parse
import uuid
import zipfile
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
HOST = "127.0.0.1"
SERVER_ADDRESS = "127.0.0.1:25565"
TOOL_TIMEOUT = 120

BUILDS = {
    "main": {
        "channel_file": "update-channel.tavrin11.json",
        "profile_name": "launch-profile.json",
        "minecraft": "26.2",
        "neoforge": "26.2.0.32-beta",
        "java": 25,
        "version": "demo-1.0.0",
    },
    "thornvale": {
        "channel_file": "update-channel.thornvale.json",
        "profile_name": "launch-profile.linux-x64.json",
        "minecraft": "1.20.1",
        "neoforge": "forge-47.4.20",
        "java": 17,
        "version": "demo-11.0.0",
    },
}


def run_tool(args, **kwargs):
    return subprocess.run(args, check=True, timeout=TOOL_TIMEOUT, **kwargs)


def write_atomically(path, data):
    if isinstance(data, str):
        data = data.encode()
    temporary = path + ".tmp"
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, path)


# ---------------------------------------------------------------------------
# Keys: Ed25519 channel keys (OpenSSL) and the release key (minisign).


def make_keys(state):
    keys = os.path.join(state, "keys")
    os.makedirs(keys, mode=0o700, exist_ok=True)
    for build in BUILDS:
        pem = os.path.join(keys, build + "-channel.pem")
        if not os.path.exists(pem):
            run_tool(["openssl", "genpkey", "-algorithm", "ed25519", "-out", pem])
    public, secret = os.path.join(keys, "release.pub"), os.path.join(keys, "release.key")
    if not (os.path.exists(public) and os.path.exists(secret)):
        run_tool(["minisign", "-G", "-W", "-f", "-p", public, "-s", secret],
                 stdout=subprocess.DEVNULL)
    return keys


def channel_public_key_b64(pem):
    der = run_tool(["openssl", "pkey", "-in", pem, "-pubout", "-outform", "DER"],
                   capture_output=True).stdout
    return base64.b64encode(der[-32:]).decode()


def sign_ed25519_b64(pem, path):
    signature = run_tool(["openssl", "pkeyutl", "-sign", "-inkey", pem, "-rawin", "-in", path],
                         capture_output=True).stdout
    return base64.b64encode(signature).decode()


def release_public_key_b64(keys):
    with open(os.path.join(keys, "release.pub"), "rb") as f:
        return base64.b64encode(f.read()).decode()


# ---------------------------------------------------------------------------
# The update sites of both builds.


def compile_stand_in_game(state):
    classes = os.path.join(state, "build", "classes")
    source = os.path.join(HERE, "StandInGame.java")
    compiled = os.path.join(classes, "StandInGame.class")
    if not os.path.exists(compiled) or os.path.getmtime(compiled) < os.path.getmtime(source):
        os.makedirs(classes, exist_ok=True)
        run_tool(["javac", "--release", "17", "-d", classes, source])
    jar = os.path.join(state, "build", "standin-game.jar")
    with zipfile.ZipFile(jar, "w", zipfile.ZIP_DEFLATED) as z:
        z.write(compiled, "StandInGame.class")
    return jar


def launch_profile(build, reports_base):
    return {
        "java": "java",
        "working_directory": "${version_root}/game",
        "main_class": "StandInGame",
        "classpath": ["${version_root}/game/standin-game.jar"],
        "jvm_args": ["-Xmx64m", "-XX:TieredStopAtLevel=1", "-Dstandin.lifetimeSeconds=1800"],
        "game_args": ["--username", "${auth_player_name}", "--uuid", "${auth_uuid}",
                      "--accessToken", "${auth_access_token}",
                      "--version", "kelvara-" + build + "-demo"],
        "pack_version": BUILDS[build]["version"],
        "installation_id": "demo-" + build,
        "report_url": reports_base + "/reports/" + build,
        "report_token_file": None,
    }


def add_artifact(site, build, files_base, relative, data, artifacts):
    served = os.path.join(site, build, relative)
    os.makedirs(os.path.dirname(served), exist_ok=True)
    with open(served, "wb") as f:
        f.write(data)
    artifacts.append({
        "path": relative,
        "url": files_base + "/files/" + build + "/" + relative,
        "size": len(data),
        "sha256": hashlib.sha256(data).hexdigest(),
        "side": "client",
    })


def make_build_site(state, keys, build, jar, files_base, reports_base, mod_bytes):
    settings = BUILDS[build]
    site = os.path.join(state, "site")
    shutil.rmtree(os.path.join(site, build), ignore_errors=True)
    runtime = os.path.join(state, "build", build + "-runtime.zip")
    with zipfile.ZipFile(runtime, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(settings["profile_name"], json.dumps(launch_profile(build, reports_base),
                                                        indent=2))
        z.write(jar, "game/standin-game.jar")
        z.writestr("game/options.txt", "lang:ru_ru\n")
    artifacts = []
    with open(runtime, "rb") as f:
        add_artifact(site, build, files_base, "runtime/runtime.zip", f.read(), artifacts)
    # Random bytes do not compress, so the download takes long enough to see;
    # a build counts as ready once its game folder holds a mod.
    add_artifact(site, build, files_base, "game/mods/kelvara-demo-pack.jar",
                 os.urandom(mod_bytes), artifacts)
    manifest = {
        "schema": 1,
        "channel": "stable",
        "version": settings["version"],
        "minecraft": settings["minecraft"],
        "neoforge": settings["neoforge"],
        "java": settings["java"],
        "published_at": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
        "artifacts": artifacts,
    }
    manifest_path = os.path.join(site, build, "manifest.json")
    write_atomically(manifest_path, json.dumps(manifest, indent=2))
    pem = os.path.join(keys, build + "-channel.pem")
    write_atomically(manifest_path + ".sig", sign_ed25519_b64(pem, manifest_path))
    return {
        "manifest_url": files_base + "/files/" + build + "/manifest.json",
        "signature_url": files_base + "/files/" + build + "/manifest.json.sig",
        "public_key_b64": channel_public_key_b64(pem),
    }


def make_release(state, keys, launcher, version, release_base):
    folder = os.path.join(state, "site", "release")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    package_name = "kelvara-launcher-" + version
    package = os.path.join(folder, package_name)
    shutil.copyfile(launcher, package)
    run_tool(["minisign", "-S", "-s", os.path.join(keys, "release.key"), "-m", package,
              "-x", package + ".minisig", "-t", "kelvara launcher " + version],
             stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    with open(package + ".minisig", "rb") as f:
        signature = base64.b64encode(f.read()).decode()
    release = {
        "version": version,
        "notes": "Демо-выпуск лаунчера",
        "pub_date": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
        "platforms": {
            "linux-" + platform.machine(): {
                "url": release_base + "/_kelvara/launcher/" + package_name,
                "signature": signature,
            },
        },
    }
    write_atomically(os.path.join(folder, "latest.json"), json.dumps(release, indent=2))
    return package


def make_resources(state, channels, auth_api, launcher):
    resources = os.path.join(state, "resources")
    os.makedirs(resources, exist_ok=True)
    write_atomically(os.path.join(resources, "service-config.json"),
                     json.dumps({"auth_api": auth_api, "server_address": SERVER_ADDRESS},
                                indent=2))
    for build, channel in channels.items():
        write_atomically(os.path.join(resources, BUILDS[build]["channel_file"]),
                         json.dumps(channel, indent=2))
    if launcher:
        # The launcher finds its resources beside its own executable (the
        # target of /proc/self/exe), so it is copied, not linked.
        target = os.path.join(resources, "kelvara-launcher")
        shutil.copyfile(launcher, target + ".tmp")
        os.chmod(target + ".tmp", 0o755)
        os.replace(target + ".tmp", target)
    return resources


# ---------------------------------------------------------------------------
# The servers.


class Log:
    """Appends one JSON line per event to STATE/log/NAME.jsonl."""

    def __init__(self, folder):
        self.folder = folder
        self.lock = threading.Lock()
        os.makedirs(os.path.join(folder, "skins"), exist_ok=True)

    def write(self, name, record):
        line = json.dumps(record, ensure_ascii=False) + "\n"
        with self.lock:
            with open(os.path.join(self.folder, name + ".jsonl"), "a", encoding="utf-8") as f:
                f.write(line)

    def save_skin(self, data):
        with self.lock:
            count = len(os.listdir(os.path.join(self.folder, "skins")))
            path = os.path.join(self.folder, "skins", "skin-%d.png" % (count + 1))
            with open(path, "wb") as f:
                f.write(data)
        return path


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KelvaraDemo/1"
    timeout = 60  # a client that stops sending frees its thread

    def log_message(self, format, *args):
        pass

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length > 4 * 1024 * 1024:
            raise ValueError("body too large")
        return self.rfile.read(length) if length else b""

    def send_bytes(self, status, data=b"", content_type="text/plain; charset=utf-8",
                   headers=None):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def send_json(self, status, value):
        self.send_bytes(status, json.dumps(value).encode(), "application/json")

    def bearer(self):
        value = self.headers.get("Authorization", "")
        return value[len("Bearer "):] if value.startswith("Bearer ") else None


def tiny_png(width, height, pixel_at):
    rows = b"".join(b"\x00" + b"".join(bytes(pixel_at(x, y)) for x in range(width))
                    for y in range(height))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def default_skin_pixel(x, y):
    """A plain 64x64 skin: skin-coloured head, teal shirt, blue trousers."""
    if y < 16:
        return (196, 148, 110, 255) if x < 32 else (0, 0, 0, 0)
    if y < 32:
        return (0, 160, 160, 255) if x >= 16 and x < 56 else (196, 148, 110, 255)
    if y < 48:
        return (0, 0, 0, 0)
    return (50, 60, 160, 255)


DEFAULT_SKIN = tiny_png(64, 64, default_skin_pixel)


class DraslState:
    def __init__(self):
        self.lock = threading.Lock()
        self.players = {}  # lower-case name -> player
        self.access_tokens = {}  # token -> lower-case name
        self.api_tokens = {}  # token -> lower-case name

    def sign_in(self, request, tokens):
        """The player whose name and password `request` carries, and a new
        token for them entered in `tokens`; (None, None) for a wrong pair."""
        with self.lock:
            player = self.players.get(str(request.get("username", "")).lower())
            if player is None or player["password"] != request.get("password"):
                return None, None
            token = secrets.token_hex(16)
            tokens[token] = player["name"].lower()
            return player, token

    def player_record(self, player, base):
        skin = "player-%s-%d.png" % (player["uuid"], player["skin_serial"])
        return {
            "uuid": player["uuid"],
            "name": player["name"],
            "skinModel": player["model"],
            "skinUrl": base + "/web/texture/skin/" + skin,
            "offlineUUID": str(uuid.uuid3(uuid.NAMESPACE_OID, "OfflinePlayer:" + player["name"])),
        }


class DraslHandler(Handler):
    """The Drasl routes the launcher uses: Yggdrasil under /authlib-injector,
    the web API v2, the registration form and the skin textures."""

    def handle_any(self):
        try:
            body = self.read_body()
        except ValueError:
            return self.send_bytes(413, b"too large")
        status = self.route(body)
        self.server.log.write("drasl", {"method": self.command, "path": self.path,
                                        "status": status})

    def route(self, body):
        state, base = self.server.drasl, self.server.base
        path = urllib.parse.urlsplit(self.path).path
        ygg = "/authlib-injector/authserver/"
        if self.command == "POST" and path == ygg + "authenticate":
            request = json.loads(body or b"{}")
            player, token = state.sign_in(request, state.access_tokens)
            if player is None:
                self.send_json(403, {"error": "ForbiddenOperationException",
                                     "errorMessage": "Invalid credentials."})
                return 403
            profile = {"id": player["uuid"].replace("-", ""), "name": player["name"]}
            self.send_json(200, {"accessToken": token,
                                 "clientToken": request.get("clientToken", ""),
                                 "selectedProfile": profile, "availableProfiles": [profile],
                                 "user": {"id": player["uuid"], "properties": []}})
            return 200
        if self.command == "POST" and path == ygg + "validate":
            request = json.loads(body or b"{}")
            with state.lock:
                known = request.get("accessToken") in state.access_tokens
            self.send_bytes(204 if known else 403)
            return 204 if known else 403
        if self.command == "POST" and path in (ygg + "invalidate", ygg + "signout"):
            request = json.loads(body or b"{}")
            with state.lock:
                state.access_tokens.pop(request.get("accessToken"), None)
            self.send_bytes(204)
            return 204
        if self.command == "POST" and path == "/drasl/api/v2/login":
            player, token = state.sign_in(json.loads(body or b"{}"), state.api_tokens)
            if player is None:
                self.send_json(401, {"message": "Invalid username or password"})
                return 401
            self.send_json(200, {"apiToken": token, "user": {"uuid": player["uuid"]}})
            return 200
        if path == "/drasl/api/v2/user" and self.command == "GET":
            with state.lock:
                name = state.api_tokens.get(self.bearer())
                player = state.players.get(name) if name else None
                record = state.player_record(player, base) if player else None
            if record is None:
                self.send_json(401, {"message": "Unauthorized"})
                return 401
            self.send_json(200, {"isAdmin": False, "players": [record]})
            return 200
        if self.command == "PATCH" and path.startswith("/drasl/api/v2/players/"):
            request = json.loads(body or b"{}")
            wanted = path[len("/drasl/api/v2/players/"):]
            with state.lock:
                name = state.api_tokens.get(self.bearer())
                player = state.players.get(name) if name else None
            if player is None or player["uuid"] != wanted:
                self.send_json(403, {"message": "Forbidden"})
                return 403
            try:
                skin = base64.b64decode(request["skinBase64"], validate=True)
            except (KeyError, ValueError):
                self.send_json(400, {"message": "Invalid skin"})
                return 400
            saved = self.server.log.save_skin(skin)
            self.server.log.write("skins", {"player": player["name"], "file": saved,
                                            "model": request.get("skinModel")})
            with state.lock:
                player["skin"] = skin
                player["model"] = request.get("skinModel", "classic")
                player["skin_serial"] += 1
                record = state.player_record(player, base)
            self.send_json(200, record)
            return 200
        if self.command == "GET" and path.startswith("/web/texture/skin/player-"):
            with state.lock:
                skin = next((p["skin"] for p in state.players.values()
                             if path.startswith("/web/texture/skin/player-" + p["uuid"] + "-")),
                            None)
            if skin is None:
                self.send_bytes(404, b"not found")
                return 404
            self.send_bytes(200, skin, "image/png")
            return 200
        if self.command == "POST" and path == "/web/register":
            return self.register(body)
        if self.command == "GET" and path.startswith("/web/player/"):
            self.send_bytes(200, b"<html><body>Player page</body></html>",
                            "text/html; charset=utf-8")
            return 200
        self.send_bytes(404, b"not found")
        return 404

    def register(self, body):
        state = self.server.drasl
        fields = urllib.parse.parse_qs(body.decode("utf-8", "replace"), keep_blank_values=True)
        name = fields.get("playerName", [""])[0]
        password = fields.get("password", [""])[0]
        page = None
        if not re.fullmatch(r"[A-Za-z0-9_]{3,16}", name):
            page = "Invalid player name."
        elif len(password) < 8:
            page = "Invalid password: too short."
        with state.lock:
            if page is None and name.lower() in state.players:
                page = "That player name is taken."
            if page is None:
                state.players[name.lower()] = {
                    "name": name, "password": password, "uuid": str(uuid.uuid4()),
                    "model": "classic", "skin": DEFAULT_SKIN, "skin_serial": 0,
                }
        if page is not None:
            self.send_bytes(200, ("<html><body>%s</body></html>" % page).encode(),
                            "text/html; charset=utf-8")
            return 200
        self.send_bytes(303, headers={"Location": "/web/player/" + urllib.parse.quote(name)})
        return 303

    do_GET = do_POST = do_PATCH = do_PUT = do_DELETE = handle_any


class FilesHandler(Handler):
    """GET /files/<build>/<path> from STATE/site, optionally at a limited rate."""

    def do_GET(self):
        parts = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path).split("/")
        relative = "/".join(parts[2:])
        path = os.path.join(self.server.site, relative)
        if (len(parts) < 4 or parts[1] != "files" or parts[2] not in BUILDS or ".." in parts
                or "" in parts[2:] or not os.path.isfile(path)):
            self.server.log.write("files", {"path": self.path, "status": 404})
            return self.send_bytes(404, b"not found")
        with open(path, "rb") as f:
            data = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        rate, step = self.server.rate, 64 * 1024
        try:
            for offset in range(0, len(data), step):
                self.wfile.write(data[offset:offset + step])
                if rate:
                    self.wfile.flush()
                    time.sleep(step / rate)
        except (BrokenPipeError, ConnectionResetError):
            self.server.log.write("files", {"path": self.path, "status": 200, "complete": False})
            return
        self.server.log.write("files", {"path": self.path, "status": 200, "complete": True})


class ReportHandler(Handler):
    """Takes every error report (POST) and answers 204."""

    def do_POST(self):
        try:
            body = self.read_body()
            report = json.loads(body)
        except ValueError:
            report = None
        self.server.log.write("reports", {
            "path": self.path,
            "authorized": self.headers.get("Authorization") is not None,
            "report": report,
        })
        self.send_bytes(204 if report is not None else 400)


class ReleaseHandler(Handler):
    """The launcher's self-update endpoint and its package."""

    def do_GET(self):
        prefix = "/_kelvara/launcher/"
        path = urllib.parse.urlsplit(self.path).path
        name = path[len(prefix):] if path.startswith(prefix) else ""
        file = os.path.join(self.server.site, "release", name)
        if not name or "/" in name or name.startswith(".") or not os.path.isfile(file):
            self.server.log.write("release", {"path": self.path, "status": 404})
            return self.send_bytes(404, b"not found")
        with open(file, "rb") as f:
            data = f.read()
        kind = "application/json" if name.endswith(".json") else "application/octet-stream"
        self.send_bytes(200, data, kind)
        self.server.log.write("release", {"path": self.path, "status": 200})


def start_server(handler, port, **attributes):
    server = ThreadingHTTPServer((HOST, port), handler)
    server.daemon_threads = True
    server.base = "http://%s:%d" % (HOST, server.server_address[1])
    for name, value in attributes.items():
        setattr(server, name, value)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def serve(args):
    state = os.path.abspath(args.state)
    os.makedirs(state, exist_ok=True)
    keys = make_keys(state)
    log_folder = os.path.join(state, "log")
    shutil.rmtree(log_folder, ignore_errors=True)
    log = Log(log_folder)
    site = os.path.join(state, "site")
    os.makedirs(site, exist_ok=True)

    drasl = start_server(DraslHandler, 0, log=log, drasl=DraslState())
    files = start_server(FilesHandler, 0, log=log, site=site, rate=args.rate)
    reports = start_server(ReportHandler, 0, log=log)
    release = start_server(ReleaseHandler, args.release_port, log=log, site=site)

    jar = compile_stand_in_game(state)
    channels = {build: make_build_site(state, keys, build, jar, files.base, reports.base,
                                       args.mod_bytes)
                for build in BUILDS}
    package = None
    if args.release:
        package = make_release(state, keys, args.release, args.release_version, release.base)
    auth_api = drasl.base + "/authlib-injector"
    resources = make_resources(state, channels, auth_api, args.launcher)

    info = {
        "pid": os.getpid(),
        "auth_api": auth_api,
        "drasl": drasl.base,
        "files": files.base,
        "reports": reports.base,
        "release_endpoint": release.base + "/_kelvara/launcher/latest.json",
        "release_pubkey": release_public_key_b64(keys),
        "release_package": package,
        "resources": resources,
        "launcher": os.path.join(resources, "kelvara-launcher") if args.launcher else None,
        "log": log_folder,
        "server_address": SERVER_ADDRESS,
    }
    info_path = os.path.join(state, "stack.json")
    write_atomically(info_path, json.dumps(info, indent=2))

    stop = threading.Event()
    for number in (signal.SIGTERM, signal.SIGINT):
        signal.signal(number, lambda *_: stop.set())
    print("READY " + info_path, flush=True)
    stop.wait(args.lifetime)
    for server in (drasl, files, reports, release):
        server.shutdown()
        server.server_close()
    print("STOPPED", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    keys = commands.add_parser("keys")
    keys.add_argument("state")
    run = commands.add_parser("serve")
    run.add_argument("state")
    run.add_argument("--launcher", help="the launcher executable to ship")
    run.add_argument("--release", help="the launcher executable to publish as the release")
    run.add_argument("--release-version", help="the version --release reports")
    run.add_argument("--release-port", type=int, default=0)
    run.add_argument("--rate", type=int, default=0, help="download bytes per second, 0: any")
    run.add_argument("--mod-bytes", type=int, default=4 * 1024 * 1024)
    run.add_argument("--lifetime", type=float, default=3600.0)
    args = parser.parse_args()
    if args.command == "serve" and bool(args.release) != bool(args.release_version):
        parser.error("--release and --release-version go together")
    if args.command == "keys":
        print(release_public_key_b64(make_keys(os.path.abspath(args.state))))
        return
    serve(args)


if __name__ == "__main__":
    sys.exit(main())
