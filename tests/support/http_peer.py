"""What the tests' HTTP peers share: a quiet HTTP/1.1 request handler with a
reply helper, and serve(), which binds 127.0.0.1 on a free port, prints
"PORT <n>" as its first line (tests/support/test_server.h reads it) and answers
each request on its own thread until the test kills it, or until `lifetime`
seconds have passed.

A peer script elsewhere in tests/ imports it after putting this folder on
sys.path:

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                    "..", "..", "support"))
"""
import http.server
import threading


class QuietHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass  # stdout carries the port line and the peer's own request lines

    def reply(self, status, body=b""):
        """Answers with `body`; a 204 or 304 carries no Content-Length."""
        self.send_response(status)
        if status not in (204, 304):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body:
            self.wfile.write(body)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def serve(handler, lifetime=None):
    server = Server(("127.0.0.1", 0), handler)
    print("PORT %d" % server.server_address[1], flush=True)
    if lifetime is not None:
        timer = threading.Timer(lifetime, server.shutdown)
        timer.daemon = True
        timer.start()
    server.serve_forever()
