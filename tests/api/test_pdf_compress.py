"""Compress PDF through the real server."""
import os
import re

from conftest import fixture_file, server  # noqa: F401
from pdfgen import make_pdf
from pdfinfo import npages


def test_shrinks_and_reports_totals(server):
    src = fixture_file("pdf", "tracemonkey.pdf")
    r = server.upload("/api/compress", [("paper.pdf", src)])
    assert r.status == 200, r.body
    j = r.json()
    out = j["files"][0]
    assert out == os.path.join(server.out_dir, "paper - compressed.pdf")
    assert os.path.getsize(out) < os.path.getsize(src) and npages(out) == 14
    m = re.fullmatch(r"992 KB \u2192 (\d+) KB \((\d+)% smaller\)", j["note"])
    assert m, j["note"]
    size = os.path.getsize(out)
    assert int(m.group(2)) == round(100 * (os.path.getsize(src) - size) / os.path.getsize(src))


def test_shares_identical_images(server):
    # Two inputs with the same image merged into one file hold it twice.
    img = os.urandom(64 * 2000)
    merged = server.upload("/api/merge", [("a.pdf", make_pdf(1, images=[img])), ("b.pdf", make_pdf(1, images=[img]))])
    path = merged.json()["files"][0]
    assert os.path.getsize(path) > 2 * len(img)
    r = server.upload("/api/compress", [("twice.pdf", path)])
    out = r.json()["files"][0]
    assert len(img) < os.path.getsize(out) < 1.2 * len(img)
    assert npages(out) == 2


def test_never_larger(server):
    # Random image data doesn't compress: the staged copy is saved instead.
    data = make_pdf(1, images=[os.urandom(64 * 64)])
    r = server.upload("/api/compress", [("tight.pdf", data)])
    assert r.status == 200, r.body
    j = r.json()
    with open(j["files"][0], "rb") as f:
        saved = f.read()
    if len(saved) == len(data):
        assert saved == data and j["note"].endswith(" (already well optimized)")
    assert len(saved) <= len(data)


def test_second_file_failing_rolls_back(server):
    before = server.out_files()
    r = server.upload("/api/compress", [("ok.pdf", make_pdf(2)), ("bad.pdf", b"hello, not a pdf")])
    assert r.status == 400
    assert r.json()["error"] == '"bad.pdf" isn\'t a PDF'
    assert server.out_files() == before
