#!/usr/bin/env python3
"""Serves a launcher release from a folder on 127.0.0.1 for the self-update tests.

Usage: release_server.py ROOT

GET /files/NAME   the file ROOT/NAME with its Content-Length
GET /status/N     an empty reply with status N (204, 404, ...)
Anything else, or a missing file, is a 404. Prints "PORT <n>" first, then one
line "GET <path> <accept>" per request.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import http_peer  # noqa: E402

ROOT = sys.argv[1]


class Handler(http_peer.QuietHandler):
    def do_GET(self):
        print("GET %s %s" % (self.path, self.headers.get("Accept", "-")), flush=True)
        parts = self.path.lstrip("/").split("/")
        if len(parts) == 2 and parts[0] == "status" and parts[1].isdigit():
            self.reply(int(parts[1]))
            return
        if len(parts) == 2 and parts[0] == "files" and parts[1] not in ("", ".", ".."):
            path = os.path.join(ROOT, parts[1])
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    self.reply(200, f.read())
                return
        self.reply(404, b"not found")


if __name__ == "__main__":
    http_peer.serve(Handler)
