"""Many clients at once running mixed tools against one server.

Every request must get its correct reply, every result must be whole and
under a name of its own, no work folder may be left, and memory must come
back down afterwards. The short run is part of the tests; PAGEVANE_LONG=1
runs 32 clients for 60 seconds.
"""
import json
import os
import subprocess
import threading
import time
import urllib.parse

from conftest import Server
from pdfgen import make_pdf, make_png

LONG = os.environ.get("PAGEVANE_LONG") == "1"
CLIENTS = 32 if LONG else 8
SECONDS = 60 if LONG else 12

PDF3 = make_pdf(3)
PDF5 = make_pdf(5)
PNG = make_png(16, 16)


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def run_job(srv):
    r = srv.post("/api/job/start", body=json.dumps({"folder": "load - images", "zip": False}).encode())
    assert r.status == 200, r.body
    job = r.json()["job"]
    for i in range(3):
        q = urllib.parse.urlencode({"job": job, "name": f"load - page {i + 1}.png"})
        r = srv.post(f"/api/job/add?{q}", body=PNG)
        assert r.status == 200 and r.json()["count"] == i + 1, r.body
    r = srv.post(f"/api/job/finish?job={job}")
    assert r.status == 200, r.body
    return r.json(), 3


TOOLS = [
    ("merge", lambda s: (s.upload("/api/merge", [("a.pdf", PDF3), ("b.pdf", PDF3)]), 1)),
    ("split", lambda s: (s.upload("/api/split", [("s.pdf", PDF5)], {"mode": "every", "span": "2"}), 3)),
    ("compress", lambda s: (s.upload("/api/compress", [("c.pdf", PDF3)]), 1)),
    ("rotate", lambda s: (s.upload("/api/rotate", [("r.pdf", PDF3)], {"degrees": "90", "pages": ""}), 1)),
    ("images", lambda s: (s.upload("/api/images-to-pdf", [("i.png", PNG)]), 1)),
]


def test_mixed_load():
    srv = Server(os.environ["PAGEVANE_TESTSERVER"])
    try:
        # Idle means warmed up: each tool once, so that the libraries' code is
        # paged in before the baseline is taken.
        for _, run in TOOLS:
            assert run(srv)[0].status == 200
        run_job(srv)
        time.sleep(1)
        idle = rss_kib(srv.proc.pid)
        failures, results, counts = [], [], {}
        lock = threading.Lock()
        stop = time.monotonic() + SECONDS

        def client(k):
            i = k
            while time.monotonic() < stop:
                name = "job" if i % 6 == 5 else TOOLS[i % 6][0]
                try:
                    if name == "job":
                        reply, want = run_job(srv)
                    else:
                        r, want = TOOLS[i % 6][1](srv)
                        if r.status != 200:
                            raise AssertionError(f"{name}: {r.status} {r.body[:200]}")
                        reply = r.json()
                    if len(reply["files"]) != want:
                        raise AssertionError(f"{name}: {reply}")
                    with lock:
                        results.extend(reply["files"])
                        counts[name] = counts.get(name, 0) + 1
                except Exception as e:  # collected and reported below
                    with lock:
                        failures.append(repr(e))
                i += 1

        threads = [threading.Thread(target=client, args=(k,)) for k in range(CLIENTS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

        assert failures == [], failures[:5]
        assert len(results) == len(set(results)), "two results share a name"
        for path in results:
            assert os.path.getsize(path) > 0
        # Every PDF in the long run; a spread sample in the short one.
        pdfs = [p for p in results if p.endswith(".pdf")]
        step = 1 if LONG else max(1, len(pdfs) // 150)
        for path in pdfs[::step]:
            subprocess.run(["qpdf", "--check", path], check=True, capture_output=True)
        assert srv.work_folders() == []
        print(f"served {sum(counts.values())} requests: {counts}; {len(results)} files")
        with open(f"/proc/{srv.proc.pid}/maps") as f:
            if "libtsan" in f.read():
                return  # the race detector's shadow memory never shrinks: nothing to measure
        # Give freed memory a moment to go back to the system.
        deadline = time.monotonic() + 10
        while rss_kib(srv.proc.pid) > idle * 1.2 and time.monotonic() < deadline:
            time.sleep(0.5)
        print(f"RSS idle {idle} KiB, after the load {rss_kib(srv.proc.pid)} KiB")
        assert rss_kib(srv.proc.pid) <= idle * 1.2, (idle, rss_kib(srv.proc.pid))
    finally:
        srv.stop()
