"""Split PDF through the real server: every-N and range mode."""
import os

import pytest

from conftest import server  # noqa: F401
from pdfgen import make_pdf
from pdfinfo import npages, widths


def names(reply, folder):
    return [os.path.relpath(f, folder) for f in reply.json()["files"]]


def test_every_page_in_page_order(server):
    r = server.upload("/api/split", [("Report.pdf", make_pdf(12))], {"mode": "every", "span": "1"})
    assert r.status == 200, r.body
    j = r.json()
    sub = os.path.join(server.out_dir, "Report - split")
    assert j["dir"] == sub and j["note"] == "12 file(s) created"
    # Zero-padded to the last page's width, so that names sort in page order.
    assert names(r, sub) == [f"Report - page {n:02d}.pdf" for n in range(1, 13)]
    assert all(npages(f) == 1 for f in j["files"])


@pytest.mark.parametrize("span,want", [
    ("2", ["1-2", "3-4", "5"]),
    ("abc", ["1", "2", "3", "4", "5"]),
    ("0", ["1", "2", "3", "4", "5"]),
    ("-3", ["1", "2", "3", "4", "5"]),
    ("999", ["1-5"]),
    ("99999999999999999999999", ["1-5"]),
])
def test_span(fresh_server, span, want):
    r = fresh_server.upload("/api/split", [("Report.pdf", make_pdf(5))], {"span": span})
    assert r.status == 200, r.body
    assert names(r, r.json()["dir"]) == [f"Report - page {w}.pdf" for w in want]


def test_two_inputs_get_two_folders(server):
    r = server.upload("/api/split", [("X.pdf", make_pdf(2)), ("Y.pdf", make_pdf(3))], {"span": "2"})
    j = r.json()
    assert j["dir"] == server.out_dir and j["note"] == "3 file(s) created"
    assert names(r, server.out_dir) == ["X - split/X - page 1-2.pdf", "Y - split/Y - page 1-2.pdf",
                                        "Y - split/Y - page 3.pdf"]


def test_range_mode(server):
    r = server.upload("/api/split", [("Report.pdf", make_pdf(10, width=250))], {"mode": "range", "pages": " 1-3, 7 "})
    assert r.status == 200, r.body
    j = r.json()
    assert j["files"] == [os.path.join(server.out_dir, "Report - pages 1-3_7.pdf")] and j["dir"] == server.out_dir
    assert widths(j["files"][0]) == [250] * 4


def test_range_past_the_end_names_the_pages_held_and_those_left_out(server):
    r = server.upload("/api/split", [("Short.pdf", make_pdf(2)), ("Long.pdf", make_pdf(9))],
                      {"mode": "range", "pages": "1-3, 7"})
    assert r.status == 200, r.body
    j = r.json()
    assert j["files"] == [os.path.join(server.out_dir, n) for n in ["Short - pages 1-2.pdf", "Long - pages 1-3_7.pdf"]]
    assert j["note"] == '2 file(s) created \u00b7 pages 3, 7 left out of "Short.pdf" (2 pages)'


@pytest.mark.parametrize("pages,error", [
    ("", "enter the pages to extract, e.g. 1-3,5"),
    ("  ", "enter the pages to extract, e.g. 1-3,5"),
    (" 1..3 ", 'couldn\'t read page list "1..3"'),
    ("1, 5-2", "5-2 runs backwards; write 2-5"),
])
def test_range_mode_bad_lists(fresh_server, pages, error):
    # The list is refused before the upload is examined: this one is no PDF at all.
    r = fresh_server.upload("/api/split", [("Report.pdf", b"not a pdf")], {"mode": "range", "pages": pages})
    assert r.status == 400 and r.json()["error"] == error
    assert fresh_server.out_files() == []


@pytest.mark.parametrize("pages", ["50-60", "l-20", "11-"])
def test_range_selecting_nothing_rolls_back_earlier_inputs(server, pages):
    before = server.out_files()
    r = server.upload("/api/split", [("Long.pdf", make_pdf(60)), ("Report.pdf", make_pdf(10))],
                      {"mode": "range", "pages": pages})
    assert r.status == 400
    assert r.json()["error"] == f'page list "{pages}" selects no page of "Report.pdf" (10 pages)'
    assert server.out_files() == before


@pytest.mark.parametrize("pages", ["15", "0", "!1-14"])
def test_range_selecting_nothing_of_the_only_file(server, pages):
    before = server.out_files()
    r = server.upload("/api/split", [("report.pdf", make_pdf(14))], {"mode": "range", "pages": pages})
    assert r.status == 400
    assert r.json()["error"] == f'page list "{pages}" selects no page of "report.pdf" (14 pages)'
    assert server.out_files() == before


def test_parts_carry_only_their_own_images(server):
    # Two large, different images in one resource dictionary shared by both pages.
    imgs = [os.urandom(64 * 1000), os.urandom(64 * 1000)]
    r = server.upload("/api/split", [("Pics.pdf", make_pdf(2, images=imgs))], {"span": "1"})
    assert r.status == 200, r.body
    for f in r.json()["files"]:
        assert 64000 < os.path.getsize(f) < 100000


def test_second_input_failing_removes_the_first_folder(server):
    before = server.out_files()
    r = server.upload("/api/split", [("Good.pdf", make_pdf(2)), ("Bad.pdf", b"%PDF-1.4\nnothing here")])
    assert r.status == 400 and "damaged" in r.json()["error"]
    assert server.out_files() == before
