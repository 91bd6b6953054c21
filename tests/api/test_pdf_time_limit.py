"""The conversion time limit stops PDF requests wherever they are, and nothing
they made stays behind."""
import glob
import os

import pytest

from conftest import FIXTURES, Server
from pdfgen import make_book


@pytest.fixture(scope="module")
def hasty():
    s = Server(os.environ["PAGEVANE_TESTSERVER"], env={"PAGEVANE_TEST_CONV_LIMIT_MS": "100"})
    yield s
    s.stop()


def test_time_limit_stops_every_pdf_tool(hasty):
    book = make_book()
    ok = [(os.path.basename(p), p) for p in sorted(glob.glob(os.path.join(FIXTURES, "pdf", "*.[pP][dD][fF]")))]
    assert ok, "fixtures not found"
    ok.append(("book.pdf", book))
    books = [(f"book{k}.pdf", book) for k in range(6)]
    cases = [
        ("/api/merge", ok * 2, {}),
        ("/api/split", books[:1], {"span": "1"}),
        ("/api/split", books[:3], {"span": "1"}),
        ("/api/split", books[:2], {"mode": "range", "pages": "1-200"}),
        ("/api/compress", ok, {}),
        ("/api/rotate", books, {}),
    ]
    for route, files, fields in cases:
        r = hasty.upload(route, files, fields)
        assert r.status == 400, (route, r.body)
        assert "the conversion took too long and was stopped" in r.json()["error"], (route, r.body)
        assert hasty.out_files() == [], route
    assert hasty.work_folders() == []
    assert hasty.alive()
