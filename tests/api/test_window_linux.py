"""The application window under a private Xvfb display, closing it in the
middle of a conversion, and the browser fallback when there is no display at
all."""
import os
import random
import shutil
import signal
import socket
import subprocess
import tempfile
import time

import pytest

from conftest import Server, multipart
from desktop import Display
from jobapi import tree as listing
from pdfgen import make_pdf

pytestmark = pytest.mark.skipif(
    not shutil.which("Xvfb") or subprocess.run(["pkg-config", "--exists", "webkit2gtk-4.1"]).returncode != 0,
    reason="needs Xvfb and a build with WebKitGTK")

TITLE = "Pagevane — PDF Converter"
LOGO = os.path.join(os.path.dirname(__file__), "..", "..", "ui", "logo.svg")


@pytest.fixture
def display():
    d = Display(1600, 1000)
    yield d
    d.stop()


@pytest.fixture
def home():
    root = tempfile.mkdtemp(prefix="pvwin-")
    yield root
    shutil.rmtree(root, ignore_errors=True)


def start_app(display, home):
    env = dict(os.environ)
    env.pop("PAGEVANE_SERVE_ONLY", None)
    env.pop("WAYLAND_DISPLAY", None)
    env.update(display.env())
    env.update({"PAGEVANE_OUT_DIR": os.path.join(home, "out"), "XDG_DATA_HOME": os.path.join(home, "data"),
                "XDG_STATE_HOME": os.path.join(home, "state"),
                "XDG_CACHE_HOME": os.path.join(home, "cache"), "XDG_CONFIG_HOME": os.path.join(home, "config")})
    return subprocess.Popen([os.environ["PAGEVANE_BIN"]], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def distinct_colours(display, box):
    _, _, rows = display.screenshot()
    x, y, w, h = box
    seen = set()
    for row in rows[y:y + h]:
        px = row[x * 3:(x + w) * 3]
        seen.update(px[i:i + 3] for i in range(0, len(px), 3))
    return len(seen)


def server_connections(pid):
    """Connections accepted by the process's listening socket (the web view's)."""
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        target = os.readlink(f"/proc/{pid}/fd/{fd}") if os.path.exists(f"/proc/{pid}/fd/{fd}") else ""
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    with open(f"/proc/{pid}/net/tcp") as f:
        rows = [line.split() for line in f.readlines()[1:]]
    ports = {r[1].split(":")[1] for r in rows if r[3] == "0A" and r[9] in inodes}
    return [r for r in rows if r[3] == "01" and r[1].split(":")[1] in ports and r[9] in inodes]


def wait_painted(display, box, timeout=60):
    # The first paint comes a moment after the page has loaded.
    until = time.time() + timeout
    while time.time() < until:
        if distinct_colours(display, box) > 2:
            return True
        time.sleep(0.5)
    return False


def settled(display, timeout=20):
    """A screenshot once two taken half a second apart agree."""
    last = display.screenshot()[2]
    until = time.time() + timeout
    while time.time() < until:
        time.sleep(0.5)
        now = display.screenshot()[2]
        if now == last:
            return now
        last = now
    return last


def window_of(display, app):
    """The program's only window; else what became of the program, and its last words."""
    ids = display.wait_window(TITLE)
    if len(ids) != 1:
        alive = app.poll() is None
        seen = ""
        if alive:
            # What the display holds, and where the program's threads wait.
            seen = "; the display's windows: " + display.run("xwininfo", "-root", "-tree").stdout[-2000:]
            if shutil.which("gdb"):
                bt = subprocess.run(["gdb", "-p", str(app.pid), "-batch", "-ex", "thread apply all bt 12"],
                                    capture_output=True, text=True, timeout=120).stdout
                seen += "; its threads: " + bt[-6000:]
            app.kill()
        out, err = (s.decode(errors="replace") for s in app.communicate(timeout=10))
        state = "still running" if alive else f"exited with {app.returncode}"
        raise AssertionError(f"windows {ids}; the program was {state}; its stdout ends: {out[-1000:]}; "
                             f"its stderr ends: {err[-3000:]}{seen}")
    return ids


def test_window_opens_centred_with_page_and_closes_with_status_0(display, home):
    app = start_app(display, home)
    try:
        wid = window_of(display, app)[0]
        assert TITLE in display.prop(wid, "_NET_WM_NAME")
        # Centred on the 1600x1000 screen: ((1600-1180)/2, (1000-780)/2).
        assert display.geometry(wid) == (210, 110, 1180, 780)
        assert "minimum size: 940 by 640" in display.prop(wid, "WM_NORMAL_HINTS")
        if os.path.exists(LOGO):
            assert "_NET_WM_ICON(CARDINAL)" in display.prop(wid, "_NET_WM_ICON")
        # The page came from the server and was painted: not a blank window.
        box = display.geometry(wid)
        assert wait_painted(display, box), "the window stayed blank"
        assert server_connections(app.pid), "the web view never connected to the server"
        # The web view keeps its data in the XDG data folder.
        assert os.path.isdir(os.path.join(home, "data", "Pagevane", "WebKit"))

        # Right-click shows no browser menu: the screen stays as it was. The
        # pointer goes there first and the page settles (hover styles, the
        # first paints' transitions), so only the click can change the screen.
        # On a busy machine the page may still repaint after it looked
        # settled, so a change is only believed when every one of three tries
        # shows it: a real menu opens on each right-click (Escape closes it).
        unchanged = False
        for _ in range(3):
            display.run("xdotool", "mousemove", "700", "500")
            before = settled(display)
            display.run("xdotool", "click", "3")
            time.sleep(1.5)
            unchanged = display.screenshot()[2] == before
            if unchanged:
                break
            display.run("xdotool", "key", "Escape")
        assert unchanged, "a context menu appeared"

        # The user can resize the window, but not below its minimum.
        display.run("xdotool", "windowsize", str(wid), "500", "300")
        time.sleep(1)
        _, _, w, h = display.geometry(wid)
        assert (w, h) == (940, 640)

        display.close_window(wid)
        assert app.wait(timeout=30) == 0
        assert app.stdout.read() == b""
    finally:
        if app.poll() is None:
            app.kill()
            app.wait()
        app.stdout.close()
        app.stderr.close()


def test_web_view_failure_ends_with_status_1(display, home):
    app = start_app(display, home)
    try:
        window_of(display, app)
        until = time.time() + 60
        web = []
        while time.time() < until and not web:
            web = [pid for pid in children(app.pid) if comm(pid) == "WebKitWebProces"]
            time.sleep(0.2)
        assert web, "no web process"
        os.kill(web[0], signal.SIGKILL)
        assert app.wait(timeout=30) == 1
        err = app.stderr.read().decode()
        assert len(err.splitlines()) == 1 and "web view failed" in err, err
    finally:
        if app.poll() is None:
            app.kill()
            app.wait()
        app.stdout.close()
        app.stderr.close()


def children(pid):
    out = []
    for p in os.listdir("/proc"):
        if p.isdigit():
            try:
                with open(f"/proc/{p}/stat") as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        out.append(int(p))
            except (OSError, IndexError, ValueError):
                pass
    return out


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


@pytest.mark.parametrize("display_var", ["", ":253"], ids=["no display", "unreachable display"])
def test_no_display_falls_back_to_the_default_browser(tmp_path, display_var):
    bindir = tmp_path / "bin"
    bindir.mkdir()
    log = tmp_path / "xdg-open.log"
    fake = bindir / "xdg-open"
    fake.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$@\" >> '{log}'\n")
    fake.chmod(0o755)
    s = Server(os.environ["PAGEVANE_BIN"], env={
        "PAGEVANE_SERVE_ONLY": "", "DISPLAY": display_var, "WAYLAND_DISPLAY": "",
        "PATH": f"{bindir}:{os.environ['PATH']}", "XDG_DATA_HOME": str(tmp_path / "data"),
        "XDG_STATE_HOME": str(tmp_path / "state")})
    try:
        # The start URL came on standard output (Server read it), and the
        # browser was handed the same URL, token included.
        until = time.time() + 30
        # The shell opens the log before it writes the line: wait for the line.
        while time.time() < until and not (log.exists() and log.read_text().endswith("\n")):
            time.sleep(0.1)
        assert log.read_text().splitlines() == [s.url]
        # It keeps serving.
        time.sleep(0.5)
        assert s.alive()
    finally:
        s.stop()


def closing_rounds():
    """(name, when to close): at a random moment of the split, the moment its
    first result shows in the output folder (in the middle of the publish), or
    while the upload is still coming in."""
    return [("random", 0), ("publishing", 1), ("random", 2), ("publishing", 3), ("uploading", 4)]


@pytest.fixture(scope="module")
def book_split():
    """The book, and what its split into a sub-folder gives when it runs to its end."""
    rng = random.Random(16)
    book = make_pdf(249, images=[rng.randbytes(64 * 64) for _ in range(249)])
    srv = Server(os.environ["PAGEVANE_TESTSERVER"])
    try:
        began = time.monotonic()
        r = srv.upload("/api/split", [("book.pdf", book)], {"mode": "every", "span": "1"})
        took = time.monotonic() - began
        assert r.status == 200, r.body
        return book, listing(srv.out_dir), took
    finally:
        srv.stop()


def read_reply(sock, timeout):
    """The status of the reply on sock, or None when the connection ended without one."""
    sock.settimeout(timeout)
    data = b""
    try:
        while b"\r\n" not in data:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
    except (ConnectionError, socket.timeout):
        pass
    return int(data.split()[1]) if data.startswith(b"HTTP/1.1 ") else None


@pytest.mark.parametrize("kind,round_", closing_rounds(), ids=[f"{k}-{r}" for k, r in closing_rounds()])
def test_closing_mid_split_leaves_the_whole_result_or_nothing(display, home, book_split, kind, round_):
    book, whole, took = book_split
    rng = random.Random(round_)
    srv = Server(os.environ["PAGEVANE_TESTSERVER"], env={
        **display.env(), "PAGEVANE_SERVE_ONLY": "", "WAYLAND_DISPLAY": "", "PAGEVANE_TEST_PRINT_URL": "1",
        "XDG_DATA_HOME": os.path.join(home, "data"), "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "XDG_CONFIG_HOME": os.path.join(home, "config"), "XDG_STATE_HOME": os.path.join(home, "state")})
    sock = None
    try:
        ids = window_of(display, srv.proc)
        # A page-side job holds a staged file when the window closes.
        job = srv.post("/api/job/start", body=b'{"folder": "pages"}').json()["job"]
        assert srv.post(f"/api/job/add?job={job}&name=p1.png", body=b"\x89PNG staged").status == 200

        out = os.path.join(home, "out")
        os.mkdir(out)
        body, ctype = multipart([("book.pdf", book)], {"mode": "every", "span": "1", "outDir": out})
        sock = socket.create_connection((srv.host, srv.port))
        head = (f"POST /api/split HTTP/1.1\r\nHost: x\r\nX-Token: {srv.token}\r\nContent-Type: {ctype}\r\n"
                f"Content-Length: {len(body)}\r\n\r\n").encode()
        # The rest of an upload cut short never comes: the program must not wait for it.
        sock.sendall(head + (body[:len(body) // 2] if kind == "uploading" else body))
        if kind == "uploading":
            time.sleep(1)
        elif kind == "random":
            time.sleep(rng.uniform(0, took))
        else:
            deadline = time.monotonic() + 3 * took + 5
            while not os.listdir(out) and time.monotonic() < deadline:
                pass
        began = time.monotonic()
        display.close_window(ids[0])
        assert srv.proc.wait(timeout=30) == 0
        # The requests' wait is 5 seconds; the rest is the window going.
        assert time.monotonic() - began < 10
        status = read_reply(sock, 5)

        # The reply, when one came, tells which: everything or nothing.
        saved = listing(out)
        if status == 200:
            assert saved == whole
        else:
            assert saved == [], saved[:5]
        assert os.listdir(srv.tmp) == [], "work or staging folders were left"
        journals = os.path.join(srv.root, "state", "Pagevane", "journals")
        assert not os.path.isdir(journals) or os.listdir(journals) == []
    finally:
        if sock:
            sock.close()
        srv.stop()
