"""One copy per user: a second start hands its files to the running copy and
ends, in window mode and in browser fallback; files of one context-menu
choice join one batch; the fallback ends by itself once no page asks; and
serve-only starts stay independent."""
import json
import os
import shutil
import stat
import subprocess
import time
import urllib.request

import pytest

from conftest import fixture_file
from desktop import Display

BIN = os.environ["PAGEVANE_BIN"]
TRACE = fixture_file("pdf", "tracemonkey.pdf")
WALDEN = fixture_file("pdf", "walden-excerpt.pdf")
LOGO = fixture_file("images", "firefox_logo.png")
TITLE = "Pagevane — PDF Converter"


@pytest.fixture
def user(tmp_path):
    """One user's environment: a state folder, an output folder, and a
    browser that writes down the addresses it is asked to open."""
    bindir = tmp_path / "bin"
    bindir.mkdir()
    log = tmp_path / "browser.log"
    fake = bindir / "xdg-open"
    fake.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$@\" >> '{log}'\n")
    fake.chmod(0o755)
    env = dict(os.environ, PATH=f"{bindir}:{os.environ['PATH']}", DISPLAY="", WAYLAND_DISPLAY="",
               XDG_STATE_HOME=str(tmp_path / "state"), XDG_DATA_HOME=str(tmp_path / "data"),
               XDG_CACHE_HOME=str(tmp_path / "cache"), PAGEVANE_OUT_DIR=str(tmp_path / "out"))
    env.pop("PAGEVANE_SERVE_ONLY", None)
    started = []

    def start(*args, **more):
        p = subprocess.Popen([BIN, *args], env=dict(env, **more), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        started.append(p)
        return p

    yield start, log, tmp_path
    for p in started:
        if p.poll() is None:
            p.kill()
        p.communicate()


def url_of(p):
    line = p.stdout.readline().decode().strip()
    assert line.startswith("http://127.0.0.1:"), (line, p.stderr.read1().decode() if p.poll() is not None else "")
    return line


def get(url, path):
    base, token = url.split("/?t=")
    req = urllib.request.Request(base + path, headers={"X-Token": token})
    with urllib.request.urlopen(req, timeout=30) as r:
        return json.loads(r.read())


def batches(url, want, after=0):
    deadline = time.time() + 30
    while True:
        found = get(url, f"/api/opened?after={after}")["batches"]
        if len(found) >= want or time.time() > deadline:
            return [(b["tool"], [f["name"] for f in b["files"]]) for b in found]
        time.sleep(0.2)


def browser_calls(log, want):
    deadline = time.time() + 20
    while time.time() < deadline:
        lines = log.read_text().splitlines() if log.exists() and log.read_text().endswith("\n") else []
        if len(lines) >= want:
            return lines
        time.sleep(0.1)
    return log.read_text().splitlines() if log.exists() else []


def test_second_start_hands_over_in_browser_fallback(user):
    start, log, root = user
    first = start(TRACE)
    url = url_of(first)
    second = start("--open", "merge", WALDEN, TRACE)
    assert second.wait(timeout=30) == 0, second.stderr.read().decode()
    assert second.stdout.read() == b""
    assert batches(url, 2) == [("", ["tracemonkey.pdf"]), ("merge", ["walden-excerpt.pdf", "tracemonkey.pdf"])]
    # A new tab on the running server, not a second server.
    assert browser_calls(log, 2) == [url, url]
    assert first.poll() is None
    # Where it listens is for its user only, and names the port it chose.
    where = root / "state" / "Pagevane" / "running.json"
    assert stat.S_IMODE(where.stat().st_mode) == 0o600
    assert json.loads(where.read_text())["port"] == int(url.split(":")[2].split("/")[0])


def test_files_of_one_choice_join_one_batch(user):
    """A file manager starts the program once per selected file."""
    start, log, root = user
    url = url_of(start())
    picks = [start("--open", "merge", f) for f in (TRACE, WALDEN, TRACE)]
    assert [p.wait(timeout=30) for p in picks] == [0, 0, 0]
    found = batches(url, 1)
    assert len(found) == 1 and found[0][0] == "merge"
    assert sorted(found[0][1]) == sorted(["tracemonkey.pdf", "walden-excerpt.pdf", "tracemonkey.pdf"])
    # Another tool later is a batch of its own.
    assert start("--open", "images-to-pdf", LOGO).wait(timeout=30) == 0
    assert batches(url, 1, after=1) == [("img2pdf", ["firefox_logo.png"])]


def test_serve_only_starts_stay_independent(user):
    start, log, root = user
    url = url_of(start())
    other = start(TRACE, PAGEVANE_SERVE_ONLY="1")
    other_url = url_of(other)
    assert other_url != url
    assert batches(other_url, 1) == [("", ["tracemonkey.pdf"])]
    assert get(url, "/api/opened")["batches"] == []


def test_fallback_ends_by_itself_when_no_page_asks(user):
    start, log, root = user
    p = start(PAGEVANE_IDLE_SECONDS="4")
    url = url_of(p)
    # A page asking every second keeps it running.
    for _ in range(8):
        get(url, "/api/opened")
        time.sleep(1)
    assert p.poll() is None
    assert p.wait(timeout=30) == 0
    # Its lock went with it: the next start is the first again.
    nxt = start(TRACE)
    assert batches(url_of(nxt), 1) == [("", ["tracemonkey.pdf"])]


@pytest.mark.skipif(
    not shutil.which("Xvfb") or subprocess.run(["pkg-config", "--exists", "webkit2gtk-4.1"]).returncode != 0,
    reason="needs Xvfb and a build with WebKitGTK")
def test_second_start_hands_over_to_the_window(user):
    start, log, root = user
    display = Display(1280, 900)
    try:
        first = start(TRACE, **display.env())
        ids = display.wait_window(TITLE)
        assert len(ids) == 1
        where = json.loads((root / "state" / "Pagevane" / "running.json").read_text())
        url = f"http://127.0.0.1:{where['port']}/?t={where['token']}"
        # Once the first start's batch has closed, the next files make a batch of their own.
        assert batches(url, 1) == [("", ["tracemonkey.pdf"])]
        second = start(WALDEN, **display.env())
        assert second.wait(timeout=30) == 0, second.stderr.read().decode()
        # The page in the window took both batches.
        assert batches(url, 2) == [("", ["tracemonkey.pdf"]), ("", ["walden-excerpt.pdf"])]
        assert display.windows(TITLE) == ids and not log.exists()
        assert first.poll() is None
    finally:
        display.stop()
