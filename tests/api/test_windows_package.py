"""The Windows package: the zip's contents, and the installer run silently under
Wine: it installs for the user with a Start-menu shortcut and Explorer's
entries, the installed program serves, a running copy is closed before its
files are replaced or removed, a folder of the user's is refused, and the
uninstaller takes away exactly what it installed. Without WebView2 the
installed program runs once, in the browser, and can be ended."""
import glob
import os
import re
import shutil
import subprocess
import time
import urllib.request
import zipfile

import pytest

from components import bundled
from conftest import WINE
from desktop import Display

if not WINE:
    pytest.exit("these tests run the Windows installer under Wine (PAGEVANE_WINE)", returncode=2)

BUILD = os.path.dirname(os.environ["PAGEVANE_BIN"])
ROOT = os.path.join(os.path.dirname(__file__), "..", "..")
with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as _f:
    VERSION = re.search(r"project\(pagevane VERSION (\S+)", _f.read()).group(1)
SETUP = os.path.join(BUILD, f"pagevane-{VERSION}-win64-setup.exe")
TOP = f"pagevane-{VERSION}-win64/"
TESSDATA = "/usr/share/tesseract-ocr/5/tessdata"
CLASSES = r"HKCU\Software\Classes\SystemFileAssociations"
VERBS = [(".pdf", "PagevaneMerge", "--open merge"), (".pdf", "PagevaneCompress", "--open compress"),
         (".pdf", "PagevaneOpen", ""), (".png", "PagevaneImagesToPDF", "--open images-to-pdf"),
         (".jpg", "PagevaneImagesToPDF", "--open images-to-pdf")]


def user_dir():
    users = [d for d in glob.glob(os.path.join(BUILD, "wine", "drive_c", "users", "*")) if not d.endswith("Public")]
    assert len(users) == 1, users
    return users[0]


def app_dir():
    return os.path.join(user_dir(), "AppData", "Local", "Programs", "Pagevane")


def wait_for(check, seconds=60):
    deadline = time.monotonic() + seconds
    while not check():
        assert time.monotonic() < deadline
        time.sleep(0.2)


def run(*argv, check=True):
    return subprocess.run([WINE, *argv], check=check, timeout=300, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode


def reg_value(key, name=None):
    """The registry value's data, or None when the key or value is missing."""
    args = ["reg", "query", key] + (["/v", name] if name else ["/ve"])
    r = subprocess.run([WINE, *args], capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        return None
    for line in r.stdout.splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) == 3 and parts[1].startswith("REG_"):
            return parts[2]
    return None


def uninstall():
    # The uninstaller copies itself away and runs from there: wait for it.
    app = app_dir()
    if os.path.exists(os.path.join(app, "Uninstall.exe")):
        run(os.path.join(app, "Uninstall.exe"), "/S")
    wait_for(lambda: not os.path.exists(os.path.join(app, "pagevane.exe")))


def start_installed(tmp_path):
    env = dict(os.environ, PAGEVANE_SERVE_ONLY="1", PAGEVANE_OUT_DIR="Z:" + str(tmp_path).replace("/", "\\"))
    proc = subprocess.Popen([WINE, os.path.join(app_dir(), "pagevane.exe")], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env=env)
    url = proc.stdout.readline().decode().strip()
    assert url.startswith("http://127.0.0.1:"), url
    return proc, url


def info(url):
    req = urllib.request.Request(url.split("/?")[0] + "/api/info", headers={"X-Token": url.split("?t=")[1]})
    with urllib.request.urlopen(req, timeout=30) as r:
        return r.read()


def stop(proc):
    proc.kill()
    proc.wait()
    proc.stdout.close()


SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "ole32.dll", "shlwapi.dll",
               "ws2_32.dll", "bcrypt.dll", "crypt32.dll", "msvcrt.dll"}


def test_the_program_is_one_gui_executable():
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", os.environ["PAGEVANE_BIN"]],
                          capture_output=True, text=True, check=True).stdout
    assert "file format pei-x86-64" in subprocess.run(
        ["x86_64-w64-mingw32-objdump", "-f", os.environ["PAGEVANE_BIN"]], capture_output=True, text=True).stdout
    assert "(Windows GUI)" in dump
    # Linked statically: nothing but Windows' own libraries is imported, so the
    # program runs without a DLL beside it (WebView2's loader is looked for at run time).
    imported = {line.split()[-1].lower() for line in dump.splitlines() if line.strip().startswith("DLL Name:")}
    assert imported and imported <= SYSTEM_DLLS, imported - SYSTEM_DLLS
    # The manifest carries the project's version.
    assert f'name="Pagevane" version="{VERSION}.0"'.encode() in open(os.environ["PAGEVANE_BIN"], "rb").read()


def test_zip_holds_the_stripped_program_readme_language_data_and_every_licence(tmp_path):
    with zipfile.ZipFile(os.path.join(BUILD, f"pagevane-{VERSION}-win64.zip")) as z:
        names = z.namelist()
        assert TOP + "pagevane.exe" in names and TOP + "README.txt" in names
        # The OCR data the program looks for beside itself, Debian's own files.
        for data in ("eng.traineddata", "osd.traineddata"):
            with open(os.path.join(TESSDATA, data), "rb") as f:
                assert z.read(f"{TOP}tessdata/{data}") == f.read(), data
        licences = {n[len(TOP + "licenses/"):] for n in names if n.startswith(TOP + "licenses/")}
        assert {f"{name}.txt" for name in bundled("windows")} <= licences
        for name in bundled("windows"):
            assert z.getinfo(f"{TOP}licenses/{name}.txt").file_size > 0, name
        exe = tmp_path / "pagevane.exe"
        exe.write_bytes(z.read(TOP + "pagevane.exe"))
    # Shipped without symbols; they stay in the build folder.
    sections = subprocess.run(["x86_64-w64-mingw32-objdump", "-h", str(exe)], capture_output=True, text=True,
                              check=True).stdout
    assert ".debug_info" not in sections and ".gnu_debuglink" in sections
    assert exe.stat().st_size < os.path.getsize(os.environ["PAGEVANE_BIN"])
    assert os.path.isfile(os.path.join(BUILD, "pagevane.debug"))
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", SETUP], capture_output=True, text=True).stdout
    assert dump  # the installer is a PE file with its own resources
    assert "Pagevane Setup".encode("utf-16-le") in open(SETUP, "rb").read()


def test_install_run_uninstall(tmp_path):
    home = user_dir()
    app = app_dir()
    shortcut = os.path.join(home, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs", "Pagevane.lnk")
    sendto = os.path.join(home, "AppData", "Roaming", "Microsoft", "Windows", "SendTo", "Pagevane.lnk")
    run(SETUP, "/S")
    assert os.path.isfile(os.path.join(app, "pagevane.exe"))
    assert os.path.isfile(os.path.join(app, "Uninstall.exe"))
    assert sorted(os.listdir(os.path.join(app, "tessdata"))) == ["eng.traineddata", "osd.traineddata"]
    for name in bundled("windows"):
        assert os.path.isfile(os.path.join(app, "licenses", f"{name}.txt")), name
    assert os.path.isfile(shortcut) and os.path.isfile(sendto)
    key = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Pagevane"
    assert int(reg_value(key, "EstimatedSize"), 16) > 1000
    for ext, verb, args in VERBS:
        command = reg_value(rf"{CLASSES}\{ext}\shell\{verb}\command")
        assert command is not None, (ext, verb)
        assert command.endswith(f'pagevane.exe" {args} "%1"'.replace('  ', ' ')), command
        assert reg_value(rf"{CLASSES}\{ext}\shell\{verb}", "MultiSelectModel") == "Player"

    proc, url = start_installed(tmp_path)
    try:
        assert f'"version":"{VERSION}"'.encode() in info(url)
    finally:
        stop(proc)

    uninstall()
    wait_for(lambda: not os.path.exists(app) and not os.path.exists(shortcut) and not os.path.exists(sendto))
    assert reg_value(key, "DisplayName") is None
    for ext, verb, _ in VERBS:
        assert reg_value(rf"{CLASSES}\{ext}\shell\{verb}\command") is None, (ext, verb)


def test_a_running_copy_is_closed_for_an_update_and_for_the_uninstall(tmp_path):
    app = app_dir()
    run(SETUP, "/S")
    try:
        proc, _ = start_installed(tmp_path)
        try:
            assert run(SETUP, "/S", check=False) == 0
            wait_for(lambda: proc.poll() is not None)
            with zipfile.ZipFile(os.path.join(BUILD, f"pagevane-{VERSION}-win64.zip")) as z:
                assert open(os.path.join(app, "pagevane.exe"), "rb").read() == z.read(TOP + "pagevane.exe")
        finally:
            stop(proc)
        proc, url = start_installed(tmp_path)
        try:
            assert f'"version":"{VERSION}"'.encode() in info(url)
            uninstall()
            wait_for(lambda: proc.poll() is not None and not os.path.exists(app))
        finally:
            stop(proc)
    finally:
        uninstall()


def test_a_folder_of_the_users_is_refused_and_left_as_it_was(tmp_path):
    folder = tmp_path / "Mine"
    (folder / "licenses").mkdir(parents=True)
    (folder / "licenses" / "mine.txt").write_text("mine")
    (folder / "README.txt").write_text("my readme")
    target = "Z:" + str(folder).replace("/", "\\")
    assert run(SETUP, "/S", f"/D={target}", check=False) == 2
    assert sorted(os.listdir(folder)) == ["README.txt", "licenses"]
    assert (folder / "README.txt").read_text() == "my readme"
    assert os.listdir(folder / "licenses") == ["mine.txt"]


def test_the_uninstaller_leaves_what_it_did_not_install(tmp_path):
    app = app_dir()
    run(SETUP, "/S")
    mine = os.path.join(app, "licenses", "mine.txt")
    with open(mine, "w") as f:
        f.write("mine")
    result = os.path.join(app, "result.pdf")
    with open(result, "w") as f:
        f.write("a result")
    uninstall()
    assert sorted(os.listdir(app)) == ["licenses", "result.pdf"]
    assert os.listdir(os.path.join(app, "licenses")) == ["mine.txt"]
    os.remove(mine)
    os.remove(result)
    os.rmdir(os.path.join(app, "licenses"))
    os.rmdir(app)



def browser_calls(log, want, seconds=60):
    wait_for(lambda: log.exists() and len(log.read_text().splitlines()) >= want, seconds)
    return log.read_text().splitlines()


@pytest.mark.skipif(not shutil.which("Xvfb") or not shutil.which("xdotool"), reason="needs Xvfb and xdotool")
def test_without_webview2_the_installed_program_runs_once_in_the_browser(tmp_path):
    """Started twice, one copy serves and the browser opens two tabs on it; the
    notice's buttons open a third and end it; left alone, it ends by itself.
    A prefix of its own: Wine's desktop there belongs to this display."""
    bindir = tmp_path / "bin"
    bindir.mkdir()
    log = tmp_path / "browser.log"
    # Wine hands addresses to the desktop's xdg-open: this one writes them down.
    (bindir / "xdg-open").write_text(f"#!/bin/sh\nprintf '%s\\n' \"$@\" >> '{log}'\n")
    (bindir / "xdg-open").chmod(0o755)
    display = Display(1280, 900)
    prefix = tmp_path / "wine"
    env = dict(os.environ, PATH=f"{bindir}:{os.environ['PATH']}", PAGEVANE_WINE_DISPLAY=display.name,
               PAGEVANE_WINE_PREFIX=str(prefix), PAGEVANE_OUT_DIR="Z:" + str(tmp_path).replace("/", "\\"))
    env.pop("PAGEVANE_SERVE_ONLY", None)

    def wine(*argv, **more):
        return subprocess.Popen([WINE, *argv], env=dict(env, **more), stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)

    first = None
    try:
        assert wine(SETUP, "/S").wait(timeout=300) == 0
        exe = glob.glob(str(prefix / "drive_c" / "users" / "*" / "AppData" / "Local" / "Programs" / "Pagevane" /
                            "pagevane.exe"))[0]
        first = wine(exe)
        url = first.stdout.readline().decode().strip()
        assert url.startswith("http://127.0.0.1:"), url
        assert browser_calls(log, 1) == [url]
        notice = display.wait_window("Pagevane")
        assert len(notice) == 1
        second = wine(exe)
        assert second.wait(timeout=120) == 0 and second.stdout.read() == b""
        assert browser_calls(log, 2) == [url, url]
        assert first.poll() is None
        # The X window is the notice's client area: "Open again", then "Quit".
        display.run("xdotool", "mousemove", "--window", str(notice[0]), "245", "96", "click", "1")
        assert browser_calls(log, 3) == [url] * 3
        display.run("xdotool", "mousemove", "--window", str(notice[0]), "355", "96", "click", "1")
        assert first.wait(timeout=60) == 0

        # With no page asking, it ends by itself.
        assert wine(exe, PAGEVANE_IDLE_SECONDS="4").wait(timeout=90) == 0
    finally:
        if first:
            stop(first)
        subprocess.run([WINE, "--stop"], env=env, timeout=120)
        display.stop()
