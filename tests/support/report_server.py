"""A report server for tests: prints "PORT <n>", then one JSON line per
request (method, path, lower-cased headers, the Authorization header alone,
body; only the report id for /bulk) before answering. Paths starting with
/fail are answered 500, everything else 204. Ends itself after 300 s."""
import json
import sys

import http_peer


class Handler(http_peer.QuietHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8")
        if self.path.startswith("/bulk"):
            # Only the id: the test reads the log after many requests, and a
            # full pipe would stall the server.
            line = {"report_id": json.loads(body)["report_id"]}
        else:
            line = {
                "method": self.command,
                "path": self.path,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "authorization": self.headers.get("Authorization", ""),
                "body": body,
            }
        sys.stdout.write(json.dumps(line) + "\n")
        sys.stdout.flush()
        status = 500 if self.path.startswith("/fail") else 204
        self.send_response(status)
        self.send_header("Content-Length", "0")
        self.end_headers()


http_peer.serve(Handler, lifetime=300)
