"""Result names that fit: a user's long base name is cut inside itself, at a
character's boundary, so that the name with the tool's suffix and extension
stays within what the file system takes (255 bytes on Linux, 255 UTF-16
units on Windows); names Windows reserves for devices are cleaned."""
import os

import pytest

from conftest import WINE, server  # noqa: F401
from pdfgen import make_pdf
from pdfinfo import npages


def length(name):
    return len(name.encode("utf-16-le")) // 2 if WINE else len(name.encode())


@pytest.mark.parametrize("chars", [240, 250, 300])
@pytest.mark.parametrize("letter", ["a", "文"])
@pytest.mark.parametrize("tool,fields,suffix", [
    ("/api/merge", {}, " - merged.pdf"),
    ("/api/compress", {}, " - compressed.pdf"),
    ("/api/split", {"mode": "range", "pages": "1"}, " - pages 1.pdf"),
])
def test_long_base_names_fit_and_keep_their_suffix(server, tmp_path, chars, letter, tool, fields, suffix):
    if WINE and letter != "a":
        pytest.skip("Wine keeps the names on a Linux file system, which counts bytes")
    base = letter * chars
    fields = dict(fields, outDir=str(tmp_path))
    files = [(base + ".pdf", make_pdf(2))]
    if tool == "/api/merge":
        files.append(("b.pdf", make_pdf(1)))
    for attempt in range(2):  # the second result of the same name gets " (2)"
        r = server.upload(tool, files, fields)
        assert r.status == 200, r.body
        path = r.json()["files"][0]
        name = os.path.basename(path)
        want = suffix if attempt == 0 else suffix[:-4] + " (2).pdf"
        assert name.endswith(want) and length(name) <= 255, name
        kept = name[: -len(want)]
        if length(base + want) <= 255:
            assert kept == base
        else:
            assert base.startswith(kept) and length(name) > 255 - len(letter.encode()), name
        assert os.path.isfile(path) and npages(path) >= 1


@pytest.mark.parametrize("name,saved", [
    ("COM¹.pdf", "COM¹_ - merged.pdf"),
    ("lpt³.pdf", "lpt³_ - merged.pdf"),
])
def test_superscript_device_names_are_cleaned(server, name, saved):
    r = server.upload("/api/merge", [(name, make_pdf(1)), ("b.pdf", make_pdf(1))])
    assert r.status == 200, r.body
    assert os.path.basename(r.json()["files"][0]) == saved
