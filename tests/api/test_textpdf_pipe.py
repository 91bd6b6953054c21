"""Text to PDF with the real browser driven over its DevTools pipe: the same
PDFs as the browser's own --print-to-pdf gives, one browser for a request of
many files, and nothing left behind by a request that was cancelled."""
import glob
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time

import pytest

from conftest import Server, fixture_file, multipart

HERE = os.path.dirname(os.path.abspath(__file__))
WRAPPER = os.path.join(HERE, "logged_browser.sh")
BROWSER = shutil.which("chromium") or shutil.which("google-chrome")


def start(refuse):
    log = tempfile.mktemp(prefix="pvbrowser-", suffix=".log")
    env = {"PAGEVANE_TEST_BROWSER": WRAPPER, "REAL_BROWSER": BROWSER, "BROWSER_LOG": log}
    if refuse:
        env["REFUSE_PIPE"] = "1"
    s = Server(os.environ["PAGEVANE_TESTSERVER"], env=env)
    s.log = log
    return s


def starts(s):
    if not os.path.exists(s.log):
        return []
    with open(s.log) as f:
        return f.read().splitlines()


def stop(s):
    s.stop()
    if os.path.exists(s.log):
        os.remove(s.log)


@pytest.fixture(scope="module")
def servers():
    """One server whose browser takes the pipe, one whose browser refuses it."""
    both = start(refuse=False), start(refuse=True)
    yield both
    for s in both:
        stop(s)


@pytest.fixture(scope="module")
def piped(servers):
    return servers[0]


def run(*args):
    return subprocess.run(args, check=True, capture_output=True).stdout.decode()


def described(path):
    """What must not change between the two ways of printing: pages, their
    size, the fonts (subset tags and object numbers aside) and the text."""
    info = run("pdfinfo", path)
    pages = re.search(r"Pages:\s+(\d+)", info).group(1)
    size = re.search(r"Page size:\s+(.*)", info).group(1)
    fonts = []
    for line in run("pdffonts", path).splitlines()[2:]:
        cols = line.split()
        fonts.append((re.sub(r"^[A-Z]{6}\+", "", cols[0]), " ".join(cols[1:-2])))
    return pages, size, sorted(fonts), run("pdftotext", "-enc", "UTF-8", path, "-")


def samples():
    with open(fixture_file("text", "utf16le_bom.txt"), "rb") as f:
        utf16 = f.read()
    latin_hebrew = ("Plain UTF-8: naïve café, Œuvre, 1 < 2 & 3 > 2\n\tTabbed line\n"
                    "כל בני האדם נולדו בני חורין ושווים בערכם ובזכויותיהם\n").encode()
    return [
        ("latin hebrew.txt", latin_hebrew),
        ("utf16le.txt", utf16),
        ("utf16be.txt", b"\xfe\xff" + utf16[2:].decode("utf-16-le").encode("utf-16-be")),
        ("invoice.txt", fixture_file("text", "cp1252_invoice.txt")),
        ("arabic.txt", fixture_file("text", "rtl_arabic.txt")),
        ("cjk.log", fixture_file("text", "cjk_zh_ja_ko.txt")),
        ("long.txt", fixture_file("text", "utf8_50k.txt")),
    ]


def test_pipe_prints_what_the_command_line_printed(servers):
    piped, per_file = servers
    files = samples()
    new = piped.upload("/api/text-to-pdf", files, {"font": "Serif", "fontSize": "12.5"})
    old = per_file.upload("/api/text-to-pdf", files, {"font": "Serif", "fontSize": "12.5"})
    assert new.status == 200, new.body
    assert old.status == 200, old.body
    assert new.json()["note"] == old.json()["note"]
    # One browser for the whole request against one per file.
    assert len(starts(piped)) == 1 and "--remote-debugging-pipe" in starts(piped)[0]
    assert len(starts(per_file)) == 1 + len(files)
    for a, b in zip(new.json()["files"], old.json()["files"]):
        assert os.path.basename(a) == os.path.basename(b)
        assert described(a) == described(b), a
    assert piped.work_folders() == [] and per_file.work_folders() == []


def test_ten_files_one_browser(piped):
    before = len(starts(piped))
    files = [(f"log{i}.txt", f"line {i}\n".encode() * (200 * (i + 1))) for i in range(10)]
    r = piped.upload("/api/text-to-pdf", files)
    assert r.status == 200, r.body
    assert r.json()["files"] == [os.path.join(piped.out_dir, f"log{i}.pdf") for i in range(10)]
    assert len(starts(piped)) == before + 1
    for i, path in enumerate(r.json()["files"]):
        assert f"line {i}" in run("pdftotext", path, "-")
    assert piped.work_folders() == []


def browsers_of(s):
    """Processes whose command line names the server's temporary folder."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if s.tmp.encode() in f.read():
                    found.append(pid)
        except OSError:
            pass
    return found


def printed(s):
    """PDFs printed so far into the work folders, not yet published."""
    return glob.glob(os.path.join(s.tmp, "pagevane-*", "t*.pdf"))


def test_cancelled_request_leaves_no_browser_and_no_result():
    s = start(refuse=False)
    try:
        files = [(f"f{i}.txt", fixture_file("text", "utf8_50k.txt")) for i in range(10)]
        body, ctype = multipart(files)
        c = socket.create_connection((s.host, s.port))
        c.sendall((f"POST /api/text-to-pdf HTTP/1.1\r\nHost: x\r\nX-Token: {s.token}\r\n"
                   f"Content-Type: {ctype}\r\nContent-Length: {len(body)}\r\n\r\n").encode() + body)
        # Mid-way: the first PDF is printed, the browser is at work on the next.
        deadline = time.monotonic() + 300
        while not printed(s) and time.monotonic() < deadline:
            time.sleep(0.05)
        assert printed(s) and browsers_of(s)
        c.close()
        deadline = time.monotonic() + 30
        while (browsers_of(s) or s.out_files() or s.work_folders()) and time.monotonic() < deadline:
            time.sleep(0.1)
        assert browsers_of(s) == []
        assert s.out_files() == [] and s.work_folders() == []
        assert s.alive()
    finally:
        stop(s)
