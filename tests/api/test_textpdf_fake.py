"""Text to PDF through the HTTP API with a fake browser: the page it is given,
its switches, and every way a print can fail. Real printing is in
test_textpdf_print.py."""
import json
import os
import re
import shutil
import tempfile
import time

import pytest

from conftest import Server

FAKE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_browser.py")
NO_BROWSER = ("Text to PDF uses Microsoft Edge, which wasn't found on this PC. Install or repair Edge "
              "from https://www.microsoft.com/edge/download and try again")


def one_page_pdf():
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
            b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>"]
    out = b"%PDF-1.7\n"
    offsets = []
    for i, o in enumerate(objs, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + o + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    out += b"".join(b"%010d 00000 n \n" % off for off in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
    return out


class Fake:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="pvfake-")
        self.pdf = self.dir + ".pdf"
        with open(self.pdf, "wb") as f:
            f.write(one_page_pdf())

    def mode(self, **m):
        for name in os.listdir(self.dir):
            os.remove(os.path.join(self.dir, name))
        with open(os.path.join(self.dir, "mode.json"), "w") as f:
            json.dump(m, f)

    def runs(self, log="runs.jsonl"):
        """The fake's starts: per file, or over the pipe with "pipe_runs.jsonl"."""
        p = os.path.join(self.dir, log)
        if not os.path.exists(p):
            return []
        with open(p) as f:
            return [json.loads(line) for line in f]

    def page(self, name="t0.html"):
        with open(os.path.join(self.dir, name), encoding="utf-8") as f:
            return f.read()


@pytest.fixture(scope="module")
def fake():
    f = Fake()
    yield f
    shutil.rmtree(f.dir, ignore_errors=True)
    os.remove(f.pdf)


@pytest.fixture(scope="module")
def srv(fake):
    s = Server(os.environ["PAGEVANE_TESTSERVER"], env={"PAGEVANE_TEST_BROWSER": FAKE, "FAKE_BROWSER_DIR": fake.dir})
    yield s
    s.stop()


@pytest.fixture(autouse=True)
def clean_output(srv):
    shutil.rmtree(srv.out_dir, ignore_errors=True)
    os.makedirs(srv.out_dir)


def convert(srv, files, fields=None):
    return srv.upload("/api/text-to-pdf", files, fields)


def test_switches_page_and_work_folder(srv, fake):
    fake.mode(pdf=fake.pdf)
    r = convert(srv, [("notes.txt", b"hello")])
    assert r.status == 200, r.body
    run, = fake.runs()
    args = run["args"]
    work = os.path.dirname(run["page"])
    assert os.path.dirname(work) == srv.tmp and os.path.basename(work).startswith("pagevane-")
    expected = ["--headless", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
                "--disable-extensions", "--disable-sync", "--disable-background-networking",
                "--disable-component-update", "--user-data-dir=" + os.path.join(work, "profile"),
                "--no-pdf-header-footer", "--print-to-pdf-no-header",
                "--print-to-pdf=" + os.path.join(work, "t0.pdf")]
    if os.geteuid() == 0:
        expected.append("--no-sandbox")
    assert args[:-1] == expected
    assert args[-1] == "file://" + os.path.join(work, "t0.html")
    # Its temporary files stay in the work folder, which goes with the request.
    assert run["tmpdir"].startswith(work + "/")
    assert srv.work_folders() == []
    assert srv.out_files() == ["notes.pdf"]
    assert r.json() == {"files": [os.path.join(srv.out_dir, "notes.pdf")], "dir": srv.out_dir,
                        "note": "1 text file(s) converted"}


@pytest.mark.parametrize("font, size, family, written", [
    (None, None, '"Segoe UI", Arial, "Noto Sans"', "11.0pt"),
    ("Serif", "6", '"Times New Roman", "Noto Serif"', "6.0pt"),
    ("Mono", "36", 'Consolas, "Courier New"', "36.0pt"),
    ("sans", "12.5", '"Segoe UI", Arial', "12.5pt"),
    ("", "5", '"Segoe UI", Arial', "11.0pt"),
    ("Comic", "37", '"Segoe UI", Arial', "11.0pt"),
    ("Serif", "", '"Times New Roman"', "11.0pt"),
    ("Serif", "large", '"Times New Roman"', "11.0pt"),
    ("Serif", "nan", '"Times New Roman"', "11.0pt"),
    ("Serif", "12pt", '"Times New Roman"', "11.0pt"),
])
def test_font_fields(srv, fake, font, size, family, written):
    fake.mode(pdf=fake.pdf)
    fields = {k: v for k, v in (("font", font), ("fontSize", size)) if v is not None}
    assert convert(srv, [("a.txt", b"x")], fields).status == 200
    page = fake.page()
    assert "body{font-family:" + family in page
    assert ";font-size:" + written + ";line-height:1.45}" in page


def test_same_stem_gets_unique_names_and_both_titles(srv, fake):
    fake.mode(pdf=fake.pdf)
    r = convert(srv, [("a.txt", b"<one> & 'two'\r\nthree"), ("C:\\docs\\a.md", b"\xef\xbb\xbf# A")])
    assert r.status == 200, r.body
    assert r.json()["files"] == [os.path.join(srv.out_dir, "a.pdf"), os.path.join(srv.out_dir, "a (2).pdf")]
    first, second = fake.page("t0.html"), fake.page("t1.html")
    assert "<title>a</title>" in first and "<title>a</title>" in second
    assert '<div class="t">&lt;one&gt; &amp; &#39;two&#39;\nthree</div>' in first
    assert '<div class="t"># A</div>' in second
    # One profile for the whole request.
    assert len({a for run in fake.runs() for a in run["args"] if a.startswith("--user-data-dir=")}) == 1


def test_western_files_are_counted_in_the_note(srv, fake):
    fake.mode(pdf=fake.pdf)
    r = convert(srv, [("u.txt", "héllo".encode()), ("w1.txt", b"caf\xe9"), ("w2.txt", b"\x93quoted\x94 \x80 5")])
    assert r.status == 200, r.body
    assert r.json()["note"] == ("3 text file(s) converted · 2 file(s) weren't UTF-8 and were read as "
                                "Western (Windows-1252). Save as UTF-8 if characters look wrong")
    assert "café" in fake.page("t1.html")
    assert "\u201cquoted\u201d \u20ac 5" in fake.page("t2.html")


@pytest.mark.parametrize("mode, message", [
    ({"say": "\n  [123] crashed badly  \n", "exit": 1}, "the print engine failed: exit status 1 [123] crashed badly"),
    ({"say": "", "exit": 0}, "the print engine failed: no PDF was produced "),
    ({"say": "x" * 250 + "y" * 100, "exit": 7}, "the print engine failed: exit status 7 " + "x" * 200 + "y" * 100),
])
def test_print_failures(srv, fake, mode, message):
    fake.mode(**mode)
    r = convert(srv, [("My \"notes\".txt", b"hello")])
    assert r.status == 400
    assert r.json() == {"error": 'couldn\'t convert "My \\"notes\\".txt": ' + message}
    assert srv.out_files() == [] and srv.work_folders() == []


def test_a_pdf_counts_whatever_the_exit_status(srv, fake):
    fake.mode(pdf=fake.pdf, exit=3)
    r = convert(srv, [("a.txt", b"x")])
    assert r.status == 200, r.body
    assert srv.out_files() == ["a.pdf"]


def test_third_failure_rolls_back_the_first_two(srv, fake):
    fake.mode(pdf=fake.pdf, fail_page="t2.html", say="boom", exit=1)
    r = convert(srv, [("one.txt", b"1"), ("two.txt", b"2"), ("three.txt", b"3")])
    assert r.status == 400
    assert r.json()["error"] == 'couldn\'t convert "three.txt": the print engine failed: exit status 1 boom'
    assert len(fake.runs()) == 3
    assert srv.out_files() == [] and srv.work_folders() == []


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def test_print_limit_kills_the_browser_and_its_helpers(fake):
    s = Server(os.environ["PAGEVANE_TESTSERVER"],
               env={"PAGEVANE_TEST_BROWSER": FAKE, "FAKE_BROWSER_DIR": fake.dir, "PAGEVANE_TEST_PRINT_LIMIT_MS": "3000"})
    try:
        fake.mode(sleep=True)
        started = time.monotonic()
        r = s.upload("/api/text-to-pdf", [("slow.txt", b"x")])
        assert r.status == 400
        assert r.json() == {"error": 'couldn\'t convert "slow.txt": the print engine took too long'}
        assert time.monotonic() - started < 60
        with open(os.path.join(fake.dir, "pids")) as f:
            pids = [int(p) for p in f.read().split()]
        assert len(pids) == 2
        deadline = time.monotonic() + 5
        while any(alive(p) for p in pids) and time.monotonic() < deadline:
            time.sleep(0.05)
        assert not any(alive(p) for p in pids)
        assert s.out_files() == [] and s.work_folders() == []
        assert s.alive()
    finally:
        s.stop()


def test_browser_that_cannot_start(fake):
    s = Server(os.environ["PAGEVANE_TESTSERVER"], env={"PAGEVANE_TEST_BROWSER": "/nonexistent/chrome"})
    try:
        r = s.upload("/api/text-to-pdf", [("a.txt", b"x")])
        assert r.status == 400
        assert re.fullmatch(r'couldn\'t convert "a.txt": the print engine failed: .*No such file or directory ',
                            r.json()["error"])
    finally:
        s.stop()


def test_no_browser(fake):
    s = Server(os.environ["PAGEVANE_TESTSERVER"], env={"PAGEVANE_TEST_BROWSER": ""})
    try:
        # Intake comes first.
        r = s.upload("/api/text-to-pdf", [], {"font": "Sans"})
        assert (r.status, r.json()) == (400, {"error": "no files received"})
        r = s.upload("/api/text-to-pdf", [("a.txt", b"x"), ("b.txt", b"y")])
        assert (r.status, r.json()) == (400, {"error": NO_BROWSER})
        assert s.out_files() == [] and s.work_folders() == []
    finally:
        s.stop()


def stderr_so_far(s):
    os.set_blocking(s.proc.stderr.fileno(), False)
    return (s.proc.stderr.read() or b"").decode()


def pipe_runs(fake):
    return fake.runs("pipe_runs.jsonl")


def test_one_browser_over_the_pipe_prints_every_file(srv, fake):
    fake.mode(pipe=True, pdf=fake.pdf)
    r = convert(srv, [("a.txt", b"first"), ("b.txt", b"second"), ("c.txt", b"third")])
    assert r.status == 200, r.body
    assert srv.out_files() == ["a.pdf", "b.pdf", "c.pdf"]
    run, = pipe_runs(fake)
    assert fake.runs() == []
    profile = next(a for a in run["args"] if a.startswith("--user-data-dir="))
    work = os.path.dirname(profile.split("=", 1)[1])
    expected = ["--headless", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
                "--disable-extensions", "--disable-sync", "--disable-background-networking",
                "--disable-component-update", "--user-data-dir=" + os.path.join(work, "profile")]
    if os.geteuid() == 0:
        expected.append("--no-sandbox")
    assert run["args"] == expected + ["--remote-debugging-pipe", "about:blank"]
    assert run["tmpdir"].startswith(work + "/")
    assert "first" in fake.page("t0.html") and "third" in fake.page("t2.html")
    assert srv.work_folders() == []


def test_refused_pipe_falls_back_to_one_run_per_file(srv, fake):
    stderr_so_far(srv)
    fake.mode(pdf=fake.pdf)
    r = convert(srv, [("a.txt", b"1"), ("b.txt", b"2")])
    assert r.status == 200, r.body
    assert srv.out_files() == ["a.pdf", "b.pdf"]
    assert len(pipe_runs(fake)) == 1
    assert [os.path.basename(run["page"]) for run in fake.runs()] == ["t0.html", "t1.html"]
    line, = stderr_so_far(srv).splitlines()
    assert line == ("pagevane: " + FAKE + " can't be driven over its DevTools pipe (the browser closed its "
                    "pipe); printing with one browser start per file")


def test_silent_pipe_is_given_up_for_the_process(fake):
    s = Server(os.environ["PAGEVANE_TESTSERVER"],
               env={"PAGEVANE_TEST_BROWSER": FAKE, "FAKE_BROWSER_DIR": fake.dir, "PAGEVANE_TEST_PIPE_ANSWER_MS": "1500"})
    try:
        fake.mode(silent=True, pdf=fake.pdf)
        for files in ([("a.txt", b"1"), ("b.txt", b"2")], [("c.txt", b"3")]):
            r = s.upload("/api/text-to-pdf", files)
            assert r.status == 200, r.body
        # Only the first request waited for the pipe; the second printed per file at once.
        assert len(pipe_runs(fake)) == 1
        assert [os.path.basename(run["page"]) for run in fake.runs()] == ["t0.html", "t1.html", "t0.html"]
        assert s.out_files() == ["a.pdf", "b.pdf", "c.pdf"]
        line, = stderr_so_far(s).splitlines()
        assert line == ("pagevane: " + FAKE + " can't be driven over its DevTools pipe (the browser did not "
                        "answer in time); printing with one browser start per file from now on")
    finally:
        s.stop()


@pytest.mark.parametrize("files, dies_on", [(3, 1), (3, 2), (7, 3)])
def test_browser_that_dies_mid_request_rolls_back(srv, fake, files, dies_on):
    # It dies at once on one page's print while the other tabs are at work:
    # their commands sent after that print stay unanswered too, yet the
    # failure is put down to that page every time, and none of the pages
    # printed before it is published.
    names = [(f"f{i}.txt", str(i).encode()) for i in range(files)]
    for _ in range(10):
        fake.mode(pipe=True, pdf=fake.pdf, fail_page=f"t{dies_on}.html", say="  renderer gone\n", exit=3)
        r = convert(srv, names)
        assert r.status == 400
        assert r.json()["error"] == (f'couldn\'t convert "f{dies_on}.txt": the print engine failed: '
                                     "exit status 3 renderer gone")
        assert srv.out_files() == [] and srv.work_folders() == []
        assert fake.runs() == []


def test_print_limit_per_file_over_the_pipe(fake):
    s = Server(os.environ["PAGEVANE_TESTSERVER"],
               env={"PAGEVANE_TEST_BROWSER": FAKE, "FAKE_BROWSER_DIR": fake.dir, "PAGEVANE_TEST_PRINT_LIMIT_MS": "4000"})
    try:
        # Together past the limit, each within it.
        fake.mode(pipe=True, delay=1.5, pdf=fake.pdf)
        r = s.upload("/api/text-to-pdf", [("a.txt", b"x"), ("b.txt", b"y"), ("c.txt", b"z")])
        assert r.status == 200, r.body

        fake.mode(pipe=True, sleep=True, pdf=fake.pdf)
        r = s.upload("/api/text-to-pdf", [("a.txt", b"x"), ("slow.txt", b"y")])
        assert r.status == 400
        assert r.json() == {"error": 'couldn\'t convert "a.txt": the print engine took too long'}
        with open(os.path.join(fake.dir, "pids")) as f:
            pids = [int(p) for p in f.read().split()]
        deadline = time.monotonic() + 5
        while any(alive(p) for p in pids) and time.monotonic() < deadline:
            time.sleep(0.05)
        assert not any(alive(p) for p in pids)
        assert s.out_files() == ["a.pdf", "b.pdf", "c.pdf"] and s.work_folders() == []
        assert fake.runs() == [] and s.alive()
    finally:
        s.stop()
