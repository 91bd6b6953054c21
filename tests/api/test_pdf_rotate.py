"""Rotate PDF through the real server."""
import pytest

from conftest import server  # noqa: F401
from pdfgen import make_pdf
from pdfinfo import rotations


@pytest.mark.parametrize("degrees,note,want", [
    (None, "rotated 90\u00b0", 90),
    ("90", "rotated 90\u00b0", 90),
    ("180", "rotated 180\u00b0", 180),
    ("270", "rotated 270\u00b0", 270),
    ("-90", "rotated -90\u00b0", 270),
    ("450", "rotated 450\u00b0", 90),
    ("45", "rotated 90\u00b0", 90),
    ("abc", "rotated 90\u00b0", 90),
    ("0", "rotated 90\u00b0", 90),
])
def test_angles(server, degrees, note, want):
    fields = {"degrees": degrees} if degrees is not None else {}
    r = server.upload("/api/rotate", [("Doc.pdf", make_pdf(2))], fields)
    assert r.status == 200, r.body
    assert r.json()["note"] == note
    assert rotations(r.json()["files"][0]) == [want, want]


def test_page_list_and_existing_rotation(server):
    r = server.upload("/api/rotate", [("Pages.pdf", make_pdf(8, rotate={2: 270, 3: 90}))],
                      {"degrees": "180", "pages": "2, 4-6"})
    assert r.status == 200, r.body
    assert rotations(r.json()["files"][0]) == [0, 90, 90, 180, 180, 180, 0, 0]

    # Pages beyond the document: nothing turns, the result is still saved.
    r = server.upload("/api/rotate", [("Pages.pdf", make_pdf(8))], {"pages": "20"})
    assert r.status == 200 and r.json()["note"] == "rotated 90\u00b0"
    assert r.json()["files"][0].endswith("Pages - rotated (2).pdf")
    assert rotations(r.json()["files"][0]) == [0] * 8


def test_bad_page_list_before_any_pdf(server):
    before = server.out_files()
    r = server.upload("/api/rotate", [("Doc.pdf", b"not a pdf")], {"pages": " 1..3 "})
    assert r.status == 400 and r.json()["error"] == 'couldn\'t read page list "1..3"'
    assert server.out_files() == before
