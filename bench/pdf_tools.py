#!/usr/bin/python3
"""Merge, split, rotate and compress through the real server's HTTP API, side
by side with the qpdf program and mutool doing the same work on the same files.

Usage: bench/pdf_tools.py [path/to/pagevane] [extra PDF folder ...]
Inputs: the PDFs of tests/fixtures and a generated book, or those of
PAGEVANE_CORPUS (see inputs.py).
Times are wall-clock seconds, the best of 5 runs taken in turns (ours, qpdf,
mutool, ours, ...), so that a busy moment of a shared machine hits all three
alike; ratios are ours / theirs.
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "api"))
from conftest import Server  # noqa: E402
import inputs as bench_inputs  # noqa: E402

BIN = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "release", "pagevane")
EXTRA = sys.argv[2:]
JS = os.path.join(HERE, "mutool_pages.js")


def best(*fns, runs=5, before=None):
    """The best time of each function, run in turns; before(k) runs untimed before function k."""
    times = [float("inf")] * len(fns)
    for _ in range(runs):
        for k, fn in enumerate(fns):
            if before:
                before(k)
            t = time.perf_counter()
            fn()
            times[k] = min(times[k], time.perf_counter() - t)
    return times


def run(argv):
    p = subprocess.run(argv, capture_output=True)
    if p.returncode not in (0, 3):
        raise RuntimeError(f"{argv[:3]}: {p.stderr[-300:]}")


def dirsize(d):
    return sum(os.path.getsize(os.path.join(r, f)) for r, _, fs in os.walk(d) for f in fs)


def main():
    srv = Server(BIN)
    tmp = tempfile.mkdtemp(prefix="pvbench-")
    try:
        ok = sorted(glob.glob(os.path.join(bench_inputs.folder("pdf"), "*.[pP][dD][fF]")))
        # Twenty files, each under its own path: given one path twice, the qpdf
        # program reads it once and shares its objects between both copies,
        # which twenty uploaded files never allow.
        inputs = []
        for k, p in enumerate((ok * 2)[:20]):
            inputs.append(os.path.join(tmp, f"in{k:02d}-{os.path.basename(p)}"))
            shutil.copyfile(p, inputs[-1])
        files = [(os.path.basename(p), open(p, "rb").read()) for p in inputs]
        book = bench_inputs.book(tmp)

        def api(route, fl, fields=None):
            r = srv.upload(route, fl, fields or {})
            assert r.status == 200, r.body
            return r.json()

        out = os.path.join(tmp, "o.pdf")
        print("== merge of 20 files, %d pages" % sum(int(subprocess.run(["qpdf", "--show-npages", p], capture_output=True, text=True).stdout) for p in inputs))
        ours, q, m = best(lambda: api("/api/merge", files),
                          lambda: run(["qpdf", "--empty", "--pages", *inputs, "--", out]),
                          lambda: run(["mutool", "merge", "-o", out, *inputs]))
        print(f"pagevane {ours:.2f}s  qpdf {q:.2f}s  mutool {m:.2f}s  ratio/qpdf {ours/q:.2f}  ratio/mutool {ours/m:.2f}")

        print("== split of a %s-page book into single pages"
              % subprocess.run(["qpdf", "--show-npages", book], capture_output=True, text=True).stdout.strip())
        book_file = [(os.path.basename(book), open(book, "rb").read())]
        res = {}
        qd, md = os.path.join(tmp, "q"), os.path.join(tmp, "m")

        def fresh(k):
            if k:
                d = (qd, md)[k - 1]
                shutil.rmtree(d, ignore_errors=True)
                os.makedirs(d)
        ours, q, m = best(lambda: res.__setitem__("j", api("/api/split", book_file, {"span": "1"})),
                          lambda: run(["qpdf", "--split-pages", book, os.path.join(qd, "p-%d.pdf")]),
                          lambda: run(["mutool", "run", JS, "split", book, md]), before=fresh)
        our_bytes = sum(os.path.getsize(f) for f in res["j"]["files"])
        print(f"pagevane {ours:.2f}s  qpdf {q:.2f}s  mutool {m:.2f}s  ratio/qpdf {ours/q:.2f}  ratio/mutool {ours/m:.2f}")
        print(f"bytes of parts: pagevane {our_bytes}  qpdf {dirsize(qd)}  mutool {dirsize(md)}  "
              f"ratio/qpdf {our_bytes/dirsize(qd):.3f}  ratio/mutool {our_bytes/dirsize(md):.3f}  (input {os.path.getsize(book)})")

        print("== rotate all pages of the book")
        ours, q, m = best(lambda: api("/api/rotate", book_file, {"degrees": "90"}),
                          lambda: run(["qpdf", "--rotate=+90", book, out]),
                          lambda: run(["mutool", "run", JS, "rotate", book, out]))
        print(f"pagevane {ours:.2f}s  qpdf {q:.2f}s  mutool {m:.2f}s  ratio/qpdf {ours/q:.2f}  ratio/mutool {ours/m:.2f}")

        pdfs = ok + [p for d in EXTRA for p in sorted(glob.glob(os.path.join(d, "**", "*.[pP][dD][fF]"), recursive=True))]
        print(f"== compress of {len(pdfs)} files")
        tot = {"in": 0, "ours": 0, "qpdf": 0, "mutool": 0}
        grew = 0
        t_ours = t_q = t_m = 0.0
        for p in pdfs:
            size = os.path.getsize(p)
            t = time.perf_counter()
            r = srv.upload("/api/compress", [(os.path.basename(p), open(p, "rb").read())])
            t_ours += time.perf_counter() - t
            if r.status != 200:
                print("  skipped (our tool refused):", os.path.basename(p), r.json()["error"][:100])
                continue
            o = os.path.getsize(r.json()["files"][0])
            grew += o > size
            t = time.perf_counter()
            run(["qpdf", "--object-streams=generate", "--compress-streams=y", "--recompress-flate",
                 "--compression-level=9", p, out])
            t_q += time.perf_counter() - t
            qs = os.path.getsize(out)
            t = time.perf_counter()
            try:
                run(["mutool", "clean", "-gggz", p, out])
                ms = os.path.getsize(out)
            except RuntimeError:
                ms = size
            t_m += time.perf_counter() - t
            tot["in"] += size
            tot["ours"] += o
            tot["qpdf"] += qs
            tot["mutool"] += ms
        print(f"input {tot['in']}  pagevane {tot['ours']} ({tot['ours']/tot['in']:.3f})  "
              f"qpdf {tot['qpdf']} ({tot['qpdf']/tot['in']:.3f})  mutool {tot['mutool']} ({tot['mutool']/tot['in']:.3f})  "
              f"files grown by pagevane: {grew}")
        print(f"time: pagevane {t_ours:.2f}s  qpdf {t_q:.2f}s  mutool {t_m:.2f}s")
    finally:
        srv.stop()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
