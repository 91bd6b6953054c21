"""`cmake --install` puts the program, its .desktop entry and its icons where a
Linux desktop finds them, and the entry's command starts the program."""
import configparser
import os
import shlex
import shutil
import subprocess

import pytest

BUILD = os.path.dirname(os.environ["PAGEVANE_BIN"])
LOGO = os.path.join(os.path.dirname(__file__), "..", "..", "ui", "logo.svg")


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    root = tmp_path_factory.mktemp("prefix with space")
    r = subprocess.run(["cmake", "--install", BUILD, "--prefix", str(root)], capture_output=True, text=True)
    assert r.returncode == 0, r.stdout + r.stderr
    return root


def test_desktop_entry(prefix):
    path = prefix / "share" / "applications" / "pagevane.desktop"
    if shutil.which("desktop-file-validate"):
        r = subprocess.run(["desktop-file-validate", str(path)], capture_output=True, text=True)
        assert r.returncode == 0 and r.stdout == "", r.stdout
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(path)
    e = entry["Desktop Entry"]
    assert e["Name"] == "Pagevane" and e["Type"] == "Application" and e["Icon"] == "pagevane"
    assert "Office" in e["Categories"].split(";") and e["Terminal"] == "false"

    # File managers offer it for PDFs and images ("Open with"), and hand it the files.
    assert {"application/pdf", "image/png", "image/jpeg"} <= set(e["MimeType"].split(";"))
    # The command starts the installed program (in serve-only mode here).
    argv = shlex.split(e["Exec"])
    assert argv == [str(prefix / "bin" / "pagevane"), "%F"]
    argv = argv[:1]
    env = dict(os.environ, PAGEVANE_SERVE_ONLY="1", PAGEVANE_OUT_DIR=str(prefix / "out"))
    p = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        assert p.stdout.readline().decode().startswith("http://127.0.0.1:")
    finally:
        p.kill()
        p.wait()
        p.stdout.close()


@pytest.mark.skipif(not os.path.exists(LOGO) or not shutil.which("rsvg-convert"), reason="no logo to render")
def test_icons_in_the_usual_sizes(prefix):
    hicolor = prefix / "share" / "icons" / "hicolor"
    assert (hicolor / "scalable" / "apps" / "pagevane.svg").is_file()
    for size in (16, 24, 32, 48, 64, 128, 256):
        png = (hicolor / f"{size}x{size}" / "apps" / "pagevane.png").read_bytes()
        assert png[:8] == b"\x89PNG\r\n\x1a\n"
        assert int.from_bytes(png[16:20], "big") == size and int.from_bytes(png[20:24], "big") == size
