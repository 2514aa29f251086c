#!/usr/bin/python3
"""A time-stamp authority for tests: answers POSTed queries on 127.0.0.1 with `openssl ts -reply`.

Usage: test_tsa.py FOLDER [--tls CERT KEY CLIENT_CA]
With --tls the server speaks TLS with CERT and KEY and requires a client certificate that
CLIENT_CA issued; a client without one fails the handshake and gets no answer.
FOLDER holds tsa.cnf (the openssl ts configuration) and, read on each request, the file
"mode": one line "normal", "other-digest", "replay" (the reply to the query before this one),
"reject", "garbage", "http-error", "slow SECONDS", "redirect URL", "padded N" (a normal reply whose token
also carries N copies of a filler certificate of about 1.4 KB, for tokens larger than the usual ones)
or "growing N" (as "padded N", and the next reply carries one copy more). The port listened on is
written to FOLDER/port once the server is up;
each query received adds a line to FOLDER/requests.
"""

import http.server
import os
import ssl
import subprocess
import sys
import tempfile
import threading
import time

FOLDER = sys.argv[1]
CONFIG = os.path.join(FOLDER, "tsa.cnf")
MAX_QUERY = 64 * 1024
# openssl ts keeps its serial number in a file: one reply at a time.
LOCK = threading.Lock()
QUERIES = {"last": None}


def run(argv):
    subprocess.run(argv, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=30)


def filler_chain(work, copies):
    """A PEM file with copies of one filler certificate, made on first use; None for none."""
    if copies <= 0:
        return None
    filler = os.path.join(FOLDER, "filler.pem")
    if not os.path.exists(filler):
        run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
             "-keyout", os.path.join(work, "filler.key"), "-out", filler, "-subj", "/CN=Test TSA Filler",
             "-days", "30", "-addext", "nsComment=" + "x" * 1000])
    with open(filler, "rb") as f:
        pem = f.read()
    chain = os.path.join(work, "chain.pem")
    with open(chain, "wb") as f:
        f.write(pem * copies)
    return chain


def reply(query, section, filler_copies=0):
    with LOCK, tempfile.TemporaryDirectory(dir=FOLDER) as work:
        query_path = os.path.join(work, "query.tsq")
        reply_path = os.path.join(work, "reply.tsr")
        with open(query_path, "wb") as f:
            f.write(query)
        argv = ["openssl", "ts", "-reply", "-config", CONFIG, "-section", section, "-queryfile", query_path,
                "-out", reply_path]
        chain = filler_chain(work, filler_copies)
        if chain:
            argv += ["-chain", chain]
        run(argv)
        with open(reply_path, "rb") as f:
            return f.read()


def query_for_other_digest():
    """A query of our own over a digest nobody asked for."""
    with tempfile.TemporaryDirectory(dir=FOLDER) as work:
        path = os.path.join(work, "other.tsq")
        run(["openssl", "ts", "-query", "-digest", "ab" * 32, "-sha256", "-cert", "-out", path])
        with open(path, "rb") as f:
            return f.read()


def set_mode(line):
    """Replaces the mode in one step, as the tests do."""
    path = os.path.join(FOLDER, "mode")
    with open(path + ".next", "w", encoding="utf-8") as f:
        f.write(line + "\n")
    os.rename(path + ".next", path)


def current_mode():
    try:
        with open(os.path.join(FOLDER, "mode"), encoding="utf-8") as f:
            words = f.read().split(maxsplit=1)
    except FileNotFoundError:
        words = []
    return (words[0], words[1].strip() if len(words) > 1 else "") if words else ("normal", "")


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        if length <= 0 or length > MAX_QUERY:
            self.answer(400, b"", "text/plain")
            return
        query = self.rfile.read(length)
        # Counted on arrival, so that a test sees the query even when the answer comes late.
        with open(os.path.join(FOLDER, "requests"), "a", encoding="ascii") as f:
            f.write("query\n")
        with LOCK:
            previous, QUERIES["last"] = QUERIES["last"], query
        mode, argument = current_mode()
        if mode == "slow":
            time.sleep(float(argument or "5"))
        if mode == "redirect":
            self.send_response(307)
            self.send_header("Location", argument)
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif mode == "garbage":
            self.answer(200, b"this is not a time-stamp reply\n")
        elif mode == "http-error":
            self.answer(500, b"internal error\n", "text/plain")
        elif mode == "reject":
            self.answer(200, reply(query, "tsa_reject"))
        elif mode == "replay":
            self.answer(200, reply(previous or query, "tsa_config"))
        elif mode == "other-digest":
            self.answer(200, reply(query_for_other_digest(), "tsa_config"))
        elif mode in ("padded", "growing"):
            copies = int(argument or "1")
            if mode == "growing":
                set_mode("growing %d" % (copies + 1))
            self.answer(200, reply(query, "tsa_config", copies))
        else:
            self.answer(200, reply(query, "tsa_config"))

    def answer(self, code, body, content_type="application/timestamp-reply"):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, format, *args):
        sys.stderr.write("%s\n" % (format % args))


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if len(sys.argv) == 6 and sys.argv[2] == "--tls":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
        context.verify_mode = ssl.CERT_REQUIRED
        context.load_verify_locations(sys.argv[5])
        # A failed handshake ends that connection only: the server goes on.
        server.socket = context.wrap_socket(server.socket, server_side=True)
    port_path = os.path.join(FOLDER, "port")
    with open(port_path + ".tmp", "w", encoding="ascii") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_path + ".tmp", port_path)
    server.serve_forever()


if __name__ == "__main__":
    main()
