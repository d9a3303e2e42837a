#!/usr/bin/env python3
"""Serves a build's files from a folder on 127.0.0.1 for the build tests.

Usage: build_server.py ROOT

GET /files/NAME        the file ROOT/NAME with its Content-Length
GET /slow/NAME         the same, 64 KiB every 50 ms (a download to interrupt)
GET /nolength/NAME     the file without Content-Length (connection closes)
GET /length/VALUE/NAME the file with the Content-Length header text VALUE
Anything else, or a missing file, is a 404. Prints "PORT <n>" first, then
one line "GET <path>" per request.
"""
import os
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import http_peer  # noqa: E402

ROOT = sys.argv[1]


class Handler(http_peer.QuietHandler):
    def do_GET(self):
        print("GET " + self.path, flush=True)
        parts = urllib.parse.unquote(self.path).lstrip("/").split("/")
        mode = parts[0]
        length_text = None
        if mode == "length" and len(parts) >= 3:
            length_text, name = parts[1], "/".join(parts[2:])
        else:
            name = "/".join(parts[1:])
        path = os.path.join(ROOT, name)
        if mode not in ("files", "slow", "nolength", "length") or ".." in parts \
                or not os.path.isfile(path):
            self.reply(404, b"not found")
            return
        with open(path, "rb") as f:
            data = f.read()
        self.send_response(200)
        if mode == "nolength" or mode == "length":
            self.close_connection = True
            self.send_header("Connection", "close")
            if mode == "length":
                self.send_header("Content-Length", length_text)
        else:
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        try:
            if mode == "slow":
                for i in range(0, len(data), 65536):
                    self.wfile.write(data[i:i + 65536])
                    self.wfile.flush()
                    time.sleep(0.05)
            else:
                self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client went away (a test killed it)


if __name__ == "__main__":
    http_peer.serve(Handler)
