"""Progress of a run under the id its request gave: asked for while the run
goes on, gone once the request ends; ids that can't be used are refused."""
import os
import threading
import time

import pytest

from conftest import Server, server  # noqa: F401
from pdfgen import make_pdf
from test_textpdf_fake import FAKE, Fake

ID = "run-0123456789abcdef"


def progress(srv, run_id):
    r = srv.get("/api/progress?id=" + run_id)
    return r.status, r.json()


# The fake browser is a Linux script.
@pytest.mark.linux_only
def test_progress_while_a_run_goes_on_and_after():
    fake = Fake()
    s = Server(os.environ["PAGEVANE_TESTSERVER"],
               env={"PAGEVANE_TEST_BROWSER": FAKE, "FAKE_BROWSER_DIR": fake.dir, "PAGEVANE_TEST_PRINT_LIMIT_MS": "4000"})
    try:
        # The browser never answers: the run holds its id until the print limit.
        fake.mode(sleep=True)
        replies = []
        t = threading.Thread(target=lambda: replies.append(
            s.upload("/api/text-to-pdf", [("slow.txt", b"x")], {"progress": ID})))
        t.start()
        deadline = time.monotonic() + 20
        while progress(s, ID)[0] != 200 and time.monotonic() < deadline:
            time.sleep(0.02)
        # Text to PDF never counts its steps: the count stays at its start.
        assert progress(s, ID) == (200, {"done": 0, "total": 0})
        # A second run can't take the id while the first has it.
        r = s.upload("/api/merge", [("a.pdf", make_pdf(1)), ("b.pdf", make_pdf(1))], {"progress": ID})
        assert r.status == 400 and r.json() == {"error": f'the progress id "{ID}" is in use'}
        t.join()
        assert replies[0].status == 400
        assert progress(s, ID) == (400, {"error": f'no conversion under way has the progress id "{ID}"'})
        assert s.out_files() == []
    finally:
        s.stop()


def test_a_finished_run_leaves_no_count(server):
    for run_id in ["a" * 16, "Z_-9" * 16]:
        r = server.upload("/api/merge", [("a.pdf", make_pdf(1)), ("b.pdf", make_pdf(2))], {"progress": run_id})
        assert r.status == 200, r.body
        assert progress(server, run_id)[0] == 400


@pytest.mark.parametrize("run_id", ["a" * 15, "a" * 65, "has space in it!", "abcdefghijklmno.", "ümlautümlautümlaut"])
def test_unusable_ids_are_refused(server, run_id):
    before = server.out_files()
    r = server.upload("/api/merge", [("a.pdf", make_pdf(1)), ("b.pdf", make_pdf(1))], {"progress": run_id})
    assert r.status == 400
    assert r.json()["error"].startswith("the progress id ") and r.json()["error"].endswith(
        ' is not 16 to 64 letters, digits, "-" or "_"')
    assert server.out_files() == before
