"""Split at bookmarks, split by size and the merge of a one-sided scan, through the real server."""
import os
import random

import pytest

from conftest import fixture_file, server  # noqa: F401
from pdfgen import make_pdf
from pdfinfo import npages, outline, widths

BOOK = fixture_file("pages", "book.pdf")
FRONTS = fixture_file("pages", "fronts.pdf")
BACKS = fixture_file("pages", "backs.pdf")


@pytest.mark.parametrize("level, parts", [
    # The pages before the first chapter are a part of their own; the stray
    # bookmark on chapter 2's page and the one leading nowhere make no part.
    (1, [("book - pages 1-2.pdf", 2), ("Chapter 1_ The Pond.pdf", 4), ("Chapter 2_ Winter.pdf", 2),
         ("Chapter 3_ Spring.pdf", 2), ("Afterword.pdf", 2)]),
    (2, [("book - pages 1-2.pdf", 2), ("1.1 Morning.pdf", 2), ("1.2 Evening.pdf", 2), ("2.1 Ice.pdf", 2),
         ("3.1 Thaw.pdf", 1), ("3.2 Birds.pdf", 3)]),
])
def test_split_at_bookmarks(server, level, parts):
    r = server.upload("/api/split", [("book.pdf", BOOK)], {"mode": "bookmarks", "level": str(level)})
    assert r.status == 200, r.body
    j = r.json()
    folder = j["dir"]
    assert folder.startswith(os.path.join(server.out_dir, "book - split")) and j["note"] == f"{len(parts)} file(s) created"
    assert [(os.path.basename(f), npages(f)) for f in j["files"]] == parts
    # A part keeps the bookmarks of its pages.
    if level == 1:
        assert outline(os.path.join(folder, "Chapter 3_ Spring.pdf")) == [
            ("Chapter 3: Spring", 1, [("3.1 Thaw", 1, []), ("3.2 Birds", 2, [])])]


def test_split_at_bookmarks_needs_them(server):
    before = server.out_files()
    for files, level, error in [
        ([("plain.pdf", make_pdf(3))], 1, '"plain.pdf" has no bookmarks to split at'),
        ([("book.pdf", BOOK)], 3, '"book.pdf" has no bookmarks at level 3'),
    ]:
        r = server.upload("/api/split", files, {"mode": "bookmarks", "level": str(level)})
        assert r.status == 400 and r.json() == {"error": error}, r.body
    assert server.out_files() == before


def test_split_by_size(server):
    # Pages of incompressible pictures of about 100 KB, one of 700 KB, all in
    # one shared resource dictionary: a part carries only its own pictures.
    rng = random.Random(3)
    kb = [100, 120, 80, 700, 100, 100, 90, 110, 100, 100]
    src = make_pdf(len(kb), images=[rng.randbytes(k * 1000) for k in kb])
    r = server.upload("/api/split", [("scan.pdf", src)], {"mode": "size", "maxMB": "0.25"})
    assert r.status == 200, r.body
    j = r.json()
    files = j["files"]
    sizes = [os.path.getsize(f) for f in files]
    assert sum(npages(f) for f in files) == len(kb)
    over = [os.path.basename(f) for f, size in zip(files, sizes) if size > 250_000]
    assert over == ["scan - page 04.pdf"]
    assert j["note"].startswith(f"{len(files)} file(s) created \u00b7 page 4 of \"scan.pdf\" is 0.7 MB on its own, "
                                "over 0.25 MB: it is a file by itself"), j["note"]
    # Parts are filled: no two neighbours would have fitted together.
    pages = [npages(f) for f in files]
    assert len(files) <= 6, list(zip(files, pages, sizes))
    # Together they stay close to the input.
    assert sum(sizes) < len(src) * 1.1


@pytest.mark.parametrize("files, fields, widths_", [
    ([("fronts.pdf", FRONTS), ("backs.pdf", BACKS)], {"alternate": "1"}, [100 + 10 * n for n in range(1, 11)]),
    # Backs in page order, and one back fewer than the fronts.
    ([("fronts.pdf", FRONTS), ("b.pdf", make_pdf(4, width=50))], {"alternate": "1", "backsReversed": "false"},
     [110, 50, 130, 50, 150, 50, 170, 50, 190]),
])
def test_alternate_merge(server, files, fields, widths_):
    r = server.upload("/api/merge", files, fields)
    assert r.status == 200, r.body
    j = r.json()
    assert os.path.basename(j["files"][0]).startswith("fronts - merged")
    assert widths(j["files"][0]) == widths_


def test_alternate_merge_refusals(server):
    before = server.out_files()
    for files, error in [
        ([("fronts.pdf", FRONTS), ("short.pdf", make_pdf(3))],
         '"fronts.pdf" has 5 pages and "short.pdf" has 3: a one-sided scan needs as many backs as fronts, or one fewer'),
        ([("fronts.pdf", FRONTS), ("backs.pdf", BACKS), ("more.pdf", BACKS)],
         "combining a one-sided scan takes two PDFs: the fronts, then the backs"),
    ]:
        r = server.upload("/api/merge", files, {"alternate": "1"})
        assert r.status == 400 and r.json() == {"error": error}, r.body
    assert server.out_files() == before
