#!/usr/bin/env python3
"""A long run of mixed, partly hostile load against one server.

Clients run every server tool and output jobs (with and without zip, and
aborted ones), while others open idle connections, stall in their header
lines, and disconnect in the middle of uploads. Every reply is checked as the
load test checks it (status, number of files, each file whole, names never
shared, PDFs through qpdf --check); the server must never exit, and when the
load ends no work folder may be left and memory must come back down.

Not part of the test command. Run after a build, e.g. for 30 minutes:
    bench/soak.py [--minutes 30] [--clients 4] [build/release]
Prints requests served by kind, failures, crashes, folders left and RSS at
start, peak and end; exits 1 when a check failed.
"""
import argparse
import json
import os
import random
import socket
import subprocess
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "api"))
from conftest import Server, multipart  # noqa: E402
from pdfgen import make_pdf, make_png  # noqa: E402

PDF3 = make_pdf(3)
PDF8 = make_pdf(8, rotate={2: 90})
PNG = make_png(32, 24)
TEXT = ("A line of text to print.\n" * 200).encode()


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except FileNotFoundError:
        pass
    return 0


class Soak:
    def __init__(self, srv, seconds, with_print):
        self.srv = srv
        self.stop_at = time.monotonic() + seconds
        self.with_print = with_print
        self.lock = threading.Lock()
        self.counts = {}
        self.failures = []
        self.results = []
        self.hostile = {}

    def running(self):
        return time.monotonic() < self.stop_at and self.srv.proc.poll() is None

    def count(self, table, name):
        with self.lock:
            table[name] = table.get(name, 0) + 1

    def fail(self, what):
        with self.lock:
            self.failures.append(what)
            print(f"FAIL {what}", flush=True)

    # ---- well-behaved clients: every reply checked ----

    def tool(self, path, files, fields, want):
        r = self.srv.upload(path, files, fields)
        if r.status != 200:
            raise AssertionError(f"{path}: {r.status} {r.body[:200]!r}")
        reply = r.json()
        if len(reply["files"]) != want:
            raise AssertionError(f"{path}: {reply}")
        return reply

    def job(self, zipped=False, abort=False):
        r = self.srv.post("/api/job/start", body=json.dumps({"folder": "soak - images", "zip": zipped}).encode())
        if r.status != 200:
            raise AssertionError(f"job start: {r.status} {r.body[:200]!r}")
        job = r.json()["job"]
        n = random.randint(1, 4)
        for i in range(n):
            q = urllib.parse.urlencode({"job": job, "name": f"soak - page {i + 1}.png"})
            r = self.srv.post(f"/api/job/add?{q}", body=PNG)
            if r.status != 200 or r.json()["count"] != i + 1:
                raise AssertionError(f"job add: {r.status} {r.body[:200]!r}")
        if abort:
            r = self.srv.post(f"/api/job/abort?job={job}")
            if r.status != 200 or r.json() != {"ok": True}:
                raise AssertionError(f"job abort: {r.status} {r.body[:200]!r}")
            r = self.srv.post(f"/api/job/finish?job={job}")
            if r.status != 400 or "expired" not in r.json()["error"]:
                raise AssertionError(f"finish after abort: {r.status} {r.body[:200]!r}")
            return None
        r = self.srv.post(f"/api/job/finish?job={job}")
        if r.status != 200:
            raise AssertionError(f"job finish: {r.status} {r.body[:200]!r}")
        reply = r.json()
        if len(reply["files"]) != (1 if zipped else n):
            raise AssertionError(f"job finish: {reply}")
        return reply

    def client(self, k):
        kinds = ["merge", "split", "extract", "compress", "rotate", "images", "job", "zip", "abort", "nopages"]
        if self.with_print:
            kinds.append("text")
        i = k
        while self.running():
            name = kinds[i % len(kinds)]
            i += 1
            try:
                reply = None
                if name == "merge":
                    reply = self.tool("/api/merge", [("a.pdf", PDF3), ("b.pdf", PDF8)], {}, 1)
                elif name == "split":
                    reply = self.tool("/api/split", [("s.pdf", PDF8)], {"mode": "every", "span": "3"}, 3)
                elif name == "extract":
                    reply = self.tool("/api/split", [("e.pdf", PDF8)], {"mode": "range", "pages": "2-4, l"}, 1)
                elif name == "compress":
                    reply = self.tool("/api/compress", [("c.pdf", PDF8), ("d.pdf", PDF3)], {}, 2)
                elif name == "rotate":
                    reply = self.tool("/api/rotate", [("r.pdf", PDF8)], {"degrees": "270", "pages": "odd"}, 1)
                elif name == "images":
                    reply = self.tool("/api/images-to-pdf", [("i.png", PNG), ("j.png", PNG)], {}, 1)
                elif name == "text":
                    reply = self.tool("/api/text-to-pdf", [("t.txt", TEXT)], {}, 1)
                elif name == "job":
                    reply = self.job()
                elif name == "zip":
                    reply = self.job(zipped=True)
                elif name == "abort":
                    self.job(abort=True)
                elif name == "nopages":
                    r = self.srv.upload("/api/rotate", [("n.pdf", PDF3)], {"pages": "9"})
                    want = 'page list "9" selects no page of "n.pdf" (3 pages)'
                    if r.status != 400 or r.json()["error"] != want:
                        raise AssertionError(f"nopages: {r.status} {r.body[:200]!r}")
                if reply:
                    with self.lock:
                        self.results.extend(reply["files"])
                self.count(self.counts, name)
            except Exception as e:  # every failure is collected and reported
                if self.srv.proc.poll() is None:
                    self.fail(f"{name}: {e!r}")

    # ---- hostile clients: the server must shrug them off ----

    def connect(self):
        s = socket.create_connection((self.srv.host, self.srv.port), timeout=30)
        return s

    def hoarder(self):
        """Opens a few hundred idle connections, half stalled in a header line, and lets them go."""
        while self.running():
            held = []
            try:
                for j in range(random.randint(100, 400)):
                    s = self.connect()
                    if j % 2:
                        s.send(b"GET /api/info HTTP/1.1\r\nX-Tok")
                    held.append(s)
                self.count(self.hostile, "idle connections")
                time.sleep(random.uniform(1, 20))
            except OSError:
                pass
            finally:
                for s in held:
                    s.close()
            time.sleep(random.uniform(0, 5))

    def quitter(self):
        """Uploads that stop half-way and hang up, and jobs whose add body breaks off."""
        big = make_pdf(40)
        while self.running():
            try:
                body, ctype = multipart([("q.pdf", big), ("r.pdf", big)], {"mode": "every", "span": "1"})
                path = random.choice(["/api/split", "/api/merge", "/api/compress", "/api/rotate"])
                s = self.connect()
                s.sendall((f"POST {path} HTTP/1.1\r\nHost: x\r\nX-Token: {self.srv.token}\r\n"
                           f"Content-Type: {ctype}\r\nContent-Length: {len(body)}\r\n\r\n").encode())
                s.sendall(body[:random.randint(0, len(body) - 1)])
                time.sleep(random.uniform(0, 0.5))
                s.close()
                self.count(self.hostile, "uploads broken off")

                r = self.srv.post("/api/job/start", body=b'{"folder":"gone","zip":false}')
                job = r.json()["job"]
                s = self.connect()
                q = urllib.parse.urlencode({"job": job, "name": "gone.png"})
                s.sendall((f"POST /api/job/add?{q} HTTP/1.1\r\nHost: x\r\nX-Token: {self.srv.token}\r\n"
                           "Content-Length: 100000\r\n\r\n").encode() + PNG)
                time.sleep(random.uniform(0, 0.3))
                s.close()
                self.srv.post(f"/api/job/abort?job={job}")  # as the page does when it is closed
                self.count(self.hostile, "job adds broken off")
            except (OSError, KeyError, ValueError):
                pass
            time.sleep(random.uniform(0.2, 2))

    def check_results(self):
        if len(self.results) != len(set(self.results)):
            self.fail("two results share a name")
        pdfs = 0
        for path in self.results:
            if not os.path.isfile(path) or os.path.getsize(path) == 0:
                self.fail(f"missing or empty result {path}")
            elif path.endswith(".pdf"):
                pdfs += 1
                r = subprocess.run(["qpdf", "--check", path], capture_output=True)
                if r.returncode not in (0, 3):
                    self.fail(f"qpdf --check {path}: {r.stdout[-200:]!r}")
        return pdfs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default="build/release")
    ap.add_argument("--minutes", type=float, default=30)
    ap.add_argument("--clients", type=int, default=4)
    ap.add_argument("--no-print", action="store_true", help="leave Text to PDF out (no browser here)")
    args = ap.parse_args()
    binary = os.path.abspath(os.path.join(args.build, "pagevane"))
    srv = Server(binary)
    pid = srv.proc.pid
    try:
        # Warm up: each tool once, so the baseline holds the libraries' code.
        warm = Soak(srv, 3600, not args.no_print)
        warm.tool("/api/merge", [("a.pdf", PDF3), ("b.pdf", PDF3)], {}, 1)
        warm.tool("/api/split", [("s.pdf", PDF8)], {"mode": "every", "span": "3"}, 3)
        warm.tool("/api/images-to-pdf", [("i.png", PNG)], {}, 1)
        warm.job()
        time.sleep(2)
        rss_start = rss_kib(pid)
        soak = Soak(srv, args.minutes * 60, not args.no_print)
        peak = [rss_start]

        def watch():
            while soak.running():
                peak[0] = max(peak[0], rss_kib(pid))
                time.sleep(1)

        threads = [threading.Thread(target=soak.client, args=(k,)) for k in range(args.clients)]
        threads += [threading.Thread(target=soak.hoarder), threading.Thread(target=soak.quitter),
                    threading.Thread(target=watch)]
        started = time.monotonic()
        for t in threads:
            t.start()
        while any(t.is_alive() for t in threads):
            time.sleep(30)
            with soak.lock:
                served = sum(soak.counts.values())
            print(f"{(time.monotonic() - started) / 60:.1f} min: {served} requests served, "
                  f"{len(soak.failures)} failures, RSS {rss_kib(pid)} KiB", flush=True)
        crashed = srv.proc.poll() is not None
        pdfs = soak.check_results()
        # Broken-off requests end within the header and linger limits; give them that.
        deadline = time.monotonic() + 60
        left = srv.work_folders()
        while left and time.monotonic() < deadline:
            time.sleep(1)
            left = srv.work_folders()
        deadline = time.monotonic() + 30
        while rss_kib(pid) > rss_start * 1.2 and time.monotonic() < deadline:
            time.sleep(1)
        rss_end = rss_kib(pid)
        served = sum(soak.counts.values())
        print(f"requests served: {served} {dict(sorted(soak.counts.items()))}")
        print(f"hostile: {dict(sorted(soak.hostile.items()))}")
        print(f"results: {len(soak.results)} files, {pdfs} PDFs checked")
        print(f"failures: {len(soak.failures)}; crashes: {1 if crashed else 0}; work folders left: {len(left)} {left[:5]}")
        print(f"RSS start {rss_start} KiB, peak {peak[0]} KiB, end {rss_end} KiB")
        ok = not soak.failures and not crashed and not left and rss_end <= rss_start * 1.2
        print("soak passed" if ok else "soak FAILED")
        return 0 if ok else 1
    finally:
        srv.stop()


if __name__ == "__main__":
    sys.exit(main())
