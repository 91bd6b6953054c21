"""Where the benchmarks find their documents.

By default they read the repository's own files (tests/fixtures) and, where a
big book is wanted, a generated one of 250 pages. PAGEVANE_CORPUS may name an
outside collection laid out as ok/ (PDFs, among them the 249-page
WaldenFull.pdf and the 186-page itu-t81.pdf), images/ and text/, to measure on
that instead.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "tests", "fixtures")
OUTSIDE = os.environ.get("PAGEVANE_CORPUS")
if OUTSIDE and not os.path.isdir(OUTSIDE):
    sys.exit(f"PAGEVANE_CORPUS={OUTSIDE} is not a folder")

sys.path.insert(0, os.path.join(HERE, "..", "tests", "api"))
from pdfgen import make_book  # noqa: E402


def folder(kind):
    """The folder of one kind of input: "pdf", "images" or "text"."""
    if OUTSIDE:
        return os.path.join(OUTSIDE, "ok" if kind == "pdf" else kind)
    return os.path.join(FIXTURES, kind)


def book(scratch):
    """A big book: the outside collection's WaldenFull.pdf, else a generated
    book of the same size class written into scratch."""
    if OUTSIDE:
        return os.path.join(OUTSIDE, "ok", "WaldenFull.pdf")
    path = os.path.join(scratch, "book.pdf")
    with open(path, "wb") as f:
        f.write(make_book())
    return path
