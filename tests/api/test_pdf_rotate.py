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
    assert r.json()["note"] == "rotated pages 2, 4-6 by 180\u00b0"


def test_page_list_past_the_end_is_named(server):
    r = server.upload("/api/rotate", [("Two.pdf", make_pdf(2))], {"pages": "2-4"})
    assert r.status == 200, r.body
    assert r.json()["note"] == 'rotated page 2 by 90\u00b0 \u00b7 pages 3-4 left out of "Two.pdf" (2 pages)'
    r = server.upload("/api/rotate", [("A.pdf", make_pdf(3)), ("B.pdf", make_pdf(4))], {"pages": "4"})
    assert r.status == 400, r.body
    r = server.upload("/api/rotate", [("A.pdf", make_pdf(3)), ("B.pdf", make_pdf(4))], {"pages": "3-5"})
    assert r.json()["note"] == ('rotated pages 3-5 by 90\u00b0 \u00b7 pages 4-5 left out of "A.pdf" (3 pages); '
                                'page 5 left out of "B.pdf" (4 pages)')
    r = server.upload("/api/rotate", [("Doc.pdf", make_pdf(3))], {"pages": "5-2"})
    assert r.status == 400 and r.json()["error"] == "5-2 runs backwards; write 2-5"


@pytest.mark.parametrize("pages", ["20", "0", " 15 ", "1-14,!1-14", "l-20"])
def test_page_list_selecting_nothing_saves_nothing(server, pages):
    before = server.out_files()
    r = server.upload("/api/rotate", [("report.pdf", make_pdf(14))], {"pages": pages})
    assert r.status == 400, r.body
    assert r.json()["error"] == f'page list "{pages.strip()}" selects no page of "report.pdf" (14 pages)'
    assert server.out_files() == before


def test_page_list_selecting_nothing_of_a_later_file_rolls_back(server):
    before = server.out_files()
    r = server.upload("/api/rotate", [("A.pdf", make_pdf(20)), ("report.pdf", make_pdf(14))], {"pages": "15-20"})
    assert r.status == 400
    assert r.json()["error"] == 'page list "15-20" selects no page of "report.pdf" (14 pages)'
    assert server.out_files() == before


def test_page_list_selecting_nothing_of_one_page(server):
    r = server.upload("/api/rotate", [("One.pdf", make_pdf(1))], {"pages": "2"})
    assert r.status == 400 and r.json()["error"] == 'page list "2" selects no page of "One.pdf" (1 page)'


def test_bad_page_list_before_any_pdf(server):
    before = server.out_files()
    r = server.upload("/api/rotate", [("Doc.pdf", b"not a pdf")], {"pages": " 1..3 "})
    assert r.status == 400 and r.json()["error"] == 'couldn\'t read page list "1..3"'
    assert server.out_files() == before
