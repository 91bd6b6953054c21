#!/usr/bin/python3
"""Saving an organised document: a 500-page book in a shuffled order (a few
pages turned) through the real server's /api/organise, beside the qpdf
program putting the same pages in the same order with --pages.

Usage: bench/organise_save.py [path/to/pagevane]
Times are wall-clock seconds, the best of 5 runs taken in turns (ours, qpdf,
ours, ...); ours counts the whole request: the upload, the intake check, the
build, the result's check and the save. Target: ours at most 1.5 × qpdf.
"""
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "api"))
from conftest import Server  # noqa: E402
from pdf_tools import best, run  # noqa: E402
from pdfgen import make_book  # noqa: E402

BIN = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "release", "pagevane")
PAGES = 500


def main():
    srv = Server(BIN)
    tmp = tempfile.mkdtemp(prefix="pvbench-")
    try:
        book = os.path.join(tmp, "book.pdf")
        with open(book, "wb") as f:
            f.write(make_book(PAGES))
        data = open(book, "rb").read()
        order = list(range(1, PAGES + 1))
        random.Random(5).shuffle(order)
        program = json.dumps([{"file": 0, "page": p, "turn": 90 if k % 50 == 0 else 0} for k, p in enumerate(order)])
        out = os.path.join(tmp, "o.pdf")

        def ours():
            r = srv.upload("/api/organise", [("book.pdf", data)], {"program": program})
            assert r.status == 200, r.body
            os.remove(r.json()["files"][0])

        # qpdf takes the list of pages as one argument.
        pages = ",".join(str(p) for p in order)
        mine, theirs = best(ours, lambda: run(["qpdf", "--empty", "--pages", book, pages, "--", out]))
        print(f"== saving a {PAGES}-page reordering ({len(data) / 1e6:.1f} MB)")
        print(f"pagevane {mine:.2f}s  qpdf --pages {theirs:.2f}s  ratio {mine / theirs:.2f} (target at most 1.50)")
    finally:
        srv.stop()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
