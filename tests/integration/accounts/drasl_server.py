#!/usr/bin/env python3
"""A fake Drasl account service for the accounts tests.

Usage: drasl_server.py [OVERRIDES-JSON]

Binds two ports on 127.0.0.1 and prints "PORT <main>", then "ALT <alt>"; both
serve the same routes. Every request is printed on stdout as one line
"REQUEST <json>" (method, path, port, headers with lower-case names, body)
before it is answered.

Without overrides it behaves like a working Drasl service with one account,
"Steve", whose skin can be read and replaced. OVERRIDES-JSON maps
"METHOD /path" (or "ALT METHOD /path" for the second port) to a canned reply {"status", "body", "headers", "pad_to"}:
"body" is text ("{base}" and "{alt}" are replaced by the two base addresses),
"pad_to" pads the body with spaces to exactly that many bytes.
"PUT /_control/overrides" with such a map as its body replaces the overrides
and resets the skin (it is not printed). The process ends on its own after
two minutes.
"""

import base64
import json
import struct
import sys
import threading
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

LIFETIME_SECONDS = 120
PROFILE_ID = "0123456789abcdef0123456789abcdef"
PLAYER_UUID = "01234567-89ab-cdef-0123-456789abcdef"

overrides = json.loads(sys.argv[1]) if len(sys.argv) > 1 else {}
state = {"skin": None, "model": "classic"}
state_lock = threading.Lock()
print_lock = threading.Lock()
bases = {}
alt_port = [0]


def png_64x32():
    """A plain 8-bit RGBA 64x32 skin: the served skin before any upload."""
    rows = b"".join(
        b"\x00" + b"".join(bytes((x * 4, y * 8, 200, 255)) for x in range(64)) for y in range(32))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(
            ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 64, 32, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


INITIAL_SKIN = png_64x32()


def player_record():
    with state_lock:
        skin_path = "uploaded.png" if state["skin"] is not None else "initial.png"
        model = state["model"]
    return {
        "uuid": PLAYER_UUID,
        "name": "Steve",
        "skinModel": model,
        "skinUrl": bases["main"] + "/web/texture/skin/" + skin_path,
        "offlineUUID": "ignored",
    }


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # stdout carries the request lines
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if self.command == "PUT" and self.path == "/_control/overrides":
            overrides.clear()
            overrides.update(json.loads(body))
            with state_lock:
                state["skin"], state["model"] = None, "classic"
            return self.send_bytes(200, b"ok")
        record = {
            "method": self.command,
            "path": self.path,
            "port": self.server.server_address[1],
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "body": body.decode("utf-8", "replace"),
        }
        with print_lock:
            sys.stdout.write("REQUEST " + json.dumps(record) + "\n")
            sys.stdout.flush()
        prefix = "ALT " if self.server.server_address[1] == alt_port[0] else ""
        canned = overrides.get(prefix + self.command + " " + self.path)
        if canned is not None:
            return self.send_canned(canned)
        return self.default_route(body)

    def default_route(self, body):
        path = urlsplit(self.path).path
        if self.command == "POST" and path == "/authlib-injector/authserver/authenticate":
            request = json.loads(body)
            return self.send_json(200, {
                "accessToken": "access-" + request["username"],
                "clientToken": "server-" + request["clientToken"],
                "selectedProfile": {"id": PROFILE_ID, "name": request["username"]},
                "availableProfiles": [{"id": PROFILE_ID, "name": request["username"]}],
                "user": {"id": "u1", "properties": []},
            })
        if self.command == "POST" and path == "/authlib-injector/authserver/validate":
            return self.send_bytes(204, b"")
        if self.command == "POST" and path == "/drasl/api/v2/login":
            return self.send_json(200, {"apiToken": "api-token-1", "user": {"uuid": "u1"}})
        if self.command == "GET" and path == "/drasl/api/v2/user":
            return self.send_json(200, {"isAdmin": False, "players": [player_record()]})
        if self.command == "PATCH" and path == "/drasl/api/v2/players/" + PLAYER_UUID:
            request = json.loads(body)
            with state_lock:
                state["skin"] = base64.b64decode(request["skinBase64"])
                state["model"] = request["skinModel"]
            return self.send_json(200, player_record())
        if self.command == "GET" and path == "/web/texture/skin/initial.png":
            return self.send_bytes(200, INITIAL_SKIN, "image/png")
        if self.command == "GET" and path == "/web/texture/skin/uploaded.png":
            with state_lock:
                skin = state["skin"]
            return self.send_bytes(200, skin or b"", "image/png")
        if self.command == "POST" and path == "/web/register":
            fields = dict(pair.split("=", 1) for pair in body.decode().split("&"))
            return self.send_bytes(303, b"", headers={"Location": "/web/player/" + fields["playerName"]})
        if self.command == "GET" and path.startswith("/web/player/"):
            return self.send_bytes(200, b"<html>player page</html>", "text/html")
        return self.send_bytes(404, b"not found")

    def send_canned(self, canned):
        text = canned.get("body", "").replace("{base}", bases["main"]).replace("{alt}", bases["alt"])
        data = text.encode()
        if "pad_to" in canned:
            data = data + b" " * (canned["pad_to"] - len(data))
        headers = {k: v.replace("{base}", bases["main"]).replace("{alt}", bases["alt"])
                   for k, v in canned.get("headers", {}).items()}
        self.send_bytes(canned.get("status", 200), data, "application/json", headers)

    def send_json(self, status, value):
        self.send_bytes(status, json.dumps(value).encode(), "application/json")

    def send_bytes(self, status, data, content_type="text/plain", headers=None):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        if status != 204:
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if status != 204:
            self.wfile.write(data)

    do_GET = do_POST = do_PATCH = do_PUT = do_DELETE = handle_any


def main():
    main_server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    alt_server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    bases["main"] = "http://127.0.0.1:%d" % main_server.server_address[1]
    bases["alt"] = "http://127.0.0.1:%d" % alt_server.server_address[1]
    alt_port[0] = alt_server.server_address[1]
    for server in (main_server, alt_server):
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % main_server.server_address[1])
    print("ALT %d" % alt_server.server_address[1])
    sys.stdout.flush()
    threading.Event().wait(LIFETIME_SECONDS)


if __name__ == "__main__":
    main()
