#!/usr/bin/env python3
"""HTTP and HTTPS test server on 127.0.0.1, and plain HTTP on ::1, for the downloader and signFiles tests.

Arguments: --files DIR (served under /files/), --requests FILE (each request line is appended to it, as
received), then any number of --https CERT_CHAIN_PEM KEY_PEM.
Prints one JSON line {"http": port, "https": [ports...], "http6": port} once every listener is up (http6 0
when ::1 cannot be bound), then serves until killed.

Paths:
  /files/NAME           the file DIR/NAME, NAME's bytes as sent (raw or percent-escaped); also under
                        /PelvaFiles/certificados/, the chain installer's path
  /status/NNN           status NNN, short body
  /redirect?to=URL      302 to URL (percent-encoded); /redirect-loop redirects to itself
  /truncated            announces 1000 bytes, sends 10, closes
  /bytes?size=N         N bytes with Content-Length; /stream?size=N the same without it (close-delimited)
  /agent                the request's User-Agent as the body
  /stall                announces 1000 bytes, sends 10, then sends nothing for 30 s
As a proxy (a request for an absolute URL, or CONNECT) it asks for a login (407), except for an absolute
URL on http://[::1] (the default port, where no test server can listen): that is served as the same path.
"""
import json
import os
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

FILES = "."
REQUESTS = None
REQUESTS_LOCK = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", headers=None, length=True):
        self.send_response(status)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        if length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(body)

    def do_CONNECT(self):
        self.reply(407, b"", {"Proxy-Authenticate": 'Basic realm="test"'})

    def do_GET(self):
        if REQUESTS:
            with REQUESTS_LOCK, open(REQUESTS, "ab") as log:
                log.write(self.requestline.encode("latin-1") + b"\n")
        target = self.path
        if not target.startswith("/"):
            if not target.startswith("http://[::1]/"):
                return self.do_CONNECT()
            target = target[len("http://[::1]"):]
        url = urllib.parse.urlsplit(target)
        query = urllib.parse.parse_qs(url.query)
        path = url.path
        for prefix in ("/files/", "/PelvaFiles/certificados/"):
            if path.startswith(prefix):
                # The request line was read as Latin-1: back to its bytes, then unescaped.
                return self.serve_file(urllib.parse.unquote_to_bytes(path[len(prefix):].encode("latin-1")))
        return self.serve_other(path, query)

    def serve_file(self, name):
        try:
            with open(os.path.join(os.fsencode(FILES), os.path.basename(name)), "rb") as f:
                data = f.read()
        except OSError:
            return self.reply(404, b"no such file")
        return self.reply(200, data, {"Last-Modified": "Tue, 01 Dec 2026 10:00:00 GMT",
                                      "Cache-Control": "no-cache"})

    def serve_other(self, path, query):
        if path.startswith("/status/"):
            status = int(path[len("/status/"):])
            return self.reply(status, b"status body")
        if path == "/redirect":
            return self.reply(302, b"", {"Location": query["to"][0]})
        if path == "/redirect-loop":
            return self.reply(302, b"", {"Location": "/redirect-loop"})
        if path == "/truncated":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            self.close_connection = True
            return
        if path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            time.sleep(30)
            self.close_connection = True
            return
        if path in ("/bytes", "/stream"):
            size = int(query["size"][0])
            return self.reply(200, b"x" * size, length=(path == "/bytes"))
        if path == "/agent":
            return self.reply(200, self.headers.get("User-Agent", "").encode())
        return self.reply(404, b"not found")


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that refuse the certificate or stop reading are part of the tests


class Server6(Server):
    address_family = socket.AF_INET6


def serve(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()


def main():
    global FILES, REQUESTS
    args = sys.argv[1:]
    https = []
    while args:
        if args[0] == "--files":
            FILES = args[1]
            args = args[2:]
        elif args[0] == "--requests":
            REQUESTS = args[1]
            args = args[2:]
        elif args[0] == "--https":
            https.append((args[1], args[2]))
            args = args[3:]
        else:
            sys.exit("unknown argument " + args[0])
    plain = Server(("127.0.0.1", 0), Handler)
    serve(plain)
    ports = []
    for chain, key in https:
        server = Server(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(chain, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
        serve(server)
        ports.append(server.server_address[1])
    http6 = 0
    try:
        plain6 = Server6(("::1", 0), Handler)
        serve(plain6)
        http6 = plain6.server_address[1]
    except OSError:
        pass  # no IPv6 loopback: the tests that need it say so
    print(json.dumps({"http": plain.server_address[1], "https": ports, "http6": http6}), flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main()
