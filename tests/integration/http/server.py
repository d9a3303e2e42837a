#!/usr/bin/env python3
"""Scripted HTTP peer for the HTTP client tests.

Binds 127.0.0.1 on a free port, prints "PORT <n>", then serves:
  /bytes/<n>?length=<raw>|none  n bytes of "x"; Content-Length n, the raw
                                text given, or none (the body ends at close)
  /chunked/<count>/<size>       a chunked body of count chunks of size bytes
  /status/<n>                   status n with a short body
  /chain/<n>                    n redirects (relative addresses), then "end"
  /redirect?to=<loc>&code=<n>   one redirect to loc with status n (302)
  /echo                         the request as JSON: method, path, headers, body
  /stall?send=<n>               announces 1000 bytes, sends n (0), then waits
  /log                          JSON list of the requests received since the
                                last /log (itself not counted)
The process ends on its own after two minutes, whatever happens.
"""

import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

LIFETIME_SECONDS = 120
STALL_SECONDS = 30

requests_seen = []
requests_lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # keep stdout for the port line
        pass

    def handle_any(self):
        parts = urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if parts.path != "/log":
            with requests_lock:
                requests_seen.append(
                    {"method": self.command, "path": self.path, "host": self.headers.get("Host")}
                )
        query = {k: v[0] for k, v in parse_qs(parts.query, keep_blank_values=True).items()}
        segments = [s for s in parts.path.split("/") if s]
        route = segments[0] if segments else ""
        try:
            if route == "bytes":
                self.send_bytes(int(segments[1]), query.get("length"))
            elif route == "chunked":
                self.send_chunked(int(segments[1]), int(segments[2]))
            elif route == "status":
                self.reply(int(segments[1]), b"status " + segments[1].encode())
            elif route == "chain":
                left = int(segments[1])
                if left == 0:
                    self.reply(200, b"end")
                else:
                    self.redirect(302, "%d" % (left - 1))  # relative to /chain/
            elif route == "redirect":
                self.redirect(int(query.get("code", "302")), query["to"])
            elif route == "echo":
                echo = {
                    "method": self.command,
                    "path": self.path,
                    "headers": [[k, v] for k, v in self.headers.items()],
                    "body": body.decode("latin-1"),
                }
                self.reply(200, json.dumps(echo).encode(), "application/json")
            elif route == "stall":
                self.send_response(200)
                self.send_header("Content-Length", "1000")
                self.end_headers()
                self.wfile.write(b"x" * int(query.get("send", "0")))
                self.wfile.flush()
                time.sleep(STALL_SECONDS)
            elif route == "log":
                with requests_lock:
                    listing = json.dumps(requests_seen).encode()
                    requests_seen.clear()
                self.reply(200, listing, "application/json")
            else:
                self.reply(404, b"no such route")
        except (BrokenPipeError, ConnectionResetError):
            pass

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = handle_any

    def reply(self, status, body, content_type="text/plain"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def redirect(self, status, location):
        self.send_response(status)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def send_bytes(self, count, length):
        self.send_response(200)
        if length == "none":
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(count) if length is None else length)
        self.end_headers()
        block = b"x" * 65536
        while count > 0:
            piece = block[: min(count, len(block))]
            self.wfile.write(piece)
            count -= len(piece)

    def send_chunked(self, count, size):
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        for index in range(count):
            data = bytes([ord("a") + index % 26]) * size
            self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
            self.wfile.flush()
            time.sleep(0.01)
        self.wfile.write(b"0\r\n\r\n")


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that drops a connection it no longer needs is normal here.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


def main():
    server = Server(("127.0.0.1", 0), Handler)
    watchdog = threading.Timer(LIFETIME_SECONDS, lambda: os._exit(0))
    watchdog.daemon = True
    watchdog.start()
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
