#!/usr/bin/env python3
"""A scriptable HTTP(S) server for tests of the HTTP client and the updater.

Usage: http_test_server.py ROUTES_JSON LOG_FILE [CERT KEY]

Listens on 127.0.0.1 at a free port and prints "PORT <n>" once ready. The routes file
is read again for every request, so a test can change answers without a restart:
  {"/path": {"status": 200, "headers": {"K": "V"}, "body": "text" | "body_file": "f",
             "no_length": false, "length": 123, "chunk": 65536, "delay_ms": 0,
             "close_after": 100, "stall_ms": 0}}
"length" announces a Content-Length other than the body's; "close_after" ends the
connection after that many body bytes; "stall_ms" waits before answering; "delay_ms"
waits between chunks. Unknown paths get 404. Every request is appended to the log as
one JSON line {"path", "headers"}.
"""
import io
import json
import os
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROUTES, LOG = sys.argv[1], sys.argv[2]
LOG_LOCK = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with LOG_LOCK, open(LOG, "a") as log:
            log.write(json.dumps({"path": self.path, "headers": dict(self.headers.items())}) + "\n")
        try:
            with open(ROUTES) as f:
                routes = json.load(f)
        except (OSError, ValueError):
            routes = {}
        route = routes.get(self.path)
        if route is None:
            route = {"status": 404, "body": "not here"}
        if route.get("stall_ms"):
            time.sleep(route["stall_ms"] / 1000)
        if "body_file" in route:
            body = open(route["body_file"], "rb")
            size = os.fstat(body.fileno()).st_size
        else:
            data = route.get("body", "").encode()
            body = io.BytesIO(data)
            size = len(data)
        self.send_response(route.get("status", 200))
        for k, v in route.get("headers", {}).items():
            self.send_header(k, v)
        if not route.get("no_length"):
            self.send_header("Content-Length", str(route.get("length", size)))
        self.send_header("Connection", "close")
        self.end_headers()
        limit = min(route.get("close_after", size), size)
        chunk = route.get("chunk", 65536)
        delay = route.get("delay_ms", 0) / 1000
        sent = 0
        try:
            with body:
                while sent < limit:
                    piece = body.read(min(chunk, limit - sent))
                    self.wfile.write(piece)
                    self.wfile.flush()
                    sent += len(piece)
                    if delay:
                        time.sleep(delay)
        except OSError:
            pass
        self.close_connection = True
        if "close_after" in route:
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class Server(ThreadingHTTPServer):
    daemon_threads = True
    context = None

    def get_request(self):
        conn, addr = super().get_request()
        if self.context is not None:
            # The handshake runs in the handler's thread, on first use.
            conn = self.context.wrap_socket(conn, server_side=True, do_handshake_on_connect=False)
        return conn, addr

    def handle_error(self, request, client_address):
        # One line, not a traceback: clients that hang up or refuse our certificate are expected.
        print("[test-server]", sys.exc_info()[1], file=sys.stderr)


def main():
    server = Server(("127.0.0.1", 0), Handler)
    if len(sys.argv) > 4:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(sys.argv[3], sys.argv[4])
        server.context = ctx
    print("PORT", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
