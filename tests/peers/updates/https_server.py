#!/usr/bin/env python3
"""HTTPS server on 127.0.0.1 for the updater tests.

Prints its port on the first line of standard output and serves until its standard input
closes. Routes:
  /files/NAME          the file NAME from --root (404 "Not Found" when missing)
  /status/CODE         an empty answer with that status (and its standard phrase)
  /stall               headers for 1000 bytes, one of them, then nothing until the client goes
  /redirect/NAME       302 to /files/NAME on this server
  /redirect-http/NAME  302 to http://127.0.0.1:PORT/files/NAME
  /loop                302 to itself
Every request is appended to --log as one JSON line: path, User-Agent, Accept.
"""
import argparse
import http.server
import json
import os
import ssl
import sys
import threading
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--log", required=True)
    args = ap.parse_args()
    log_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *a):
            pass

        def record(self):
            with log_lock, open(args.log, "a") as f:
                f.write(json.dumps({"path": self.path,
                                    "user_agent": self.headers.get("User-Agent"),
                                    "accept": self.headers.get("Accept")}) + "\n")

        def answer(self, code, body=b"", headers=()):
            self.send_response(code)
            for k, v in headers:
                self.send_header(k, v)
            if code != 204:
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if body:
                self.wfile.write(body)

        def do_GET(self):
            self.record()
            path = self.path.split("?", 1)[0]
            port = self.server.server_address[1]
            if path.startswith("/files/"):
                name = os.path.basename(path[len("/files/"):])
                try:
                    with open(os.path.join(args.root, name), "rb") as f:
                        body = f.read()
                except OSError:
                    return self.answer(404)
                return self.answer(200, body, [("Content-Type", "application/octet-stream")])
            if path.startswith("/status/"):
                return self.answer(int(path[len("/status/"):]))
            if path == "/stall":
                self.send_response(200)
                self.send_header("Content-Length", "1000")
                self.end_headers()
                self.wfile.write(b"x")
                self.wfile.flush()
                # Hold the connection until the client gives up (or a minute has passed).
                self.connection.settimeout(60)
                try:
                    self.connection.recv(1)
                except Exception:
                    pass
                self.close_connection = True
                return
            if path.startswith("/redirect/"):
                target = f"https://127.0.0.1:{port}/files/{path[len('/redirect/'):]}"
                return self.answer(302, headers=[("Location", target)])
            if path.startswith("/redirect-http/"):
                target = f"http://127.0.0.1:{port}/files/{path[len('/redirect-http/'):]}"
                return self.answer(302, headers=[("Location", target)])
            if path == "/loop":
                return self.answer(302, headers=[("Location", "/loop")])
            return self.answer(404)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()  # until the test closes our standard input
    os._exit(0)


if __name__ == "__main__":
    main()
