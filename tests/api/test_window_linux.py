"""The application window under a private Xvfb display, and the browser
fallback when there is no display at all."""
import os
import shutil
import signal
import subprocess
import tempfile
import time

import pytest

from conftest import Server
from desktop import Display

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


def test_window_opens_centred_with_page_and_closes_with_status_0(display, home):
    app = start_app(display, home)
    try:
        ids = display.wait_window(TITLE)
        assert len(ids) == 1, ids
        wid = ids[0]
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
        assert display.wait_window(TITLE)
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
        "PATH": f"{bindir}:{os.environ['PATH']}", "XDG_DATA_HOME": str(tmp_path / "data")})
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
