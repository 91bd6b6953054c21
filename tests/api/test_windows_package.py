"""The Windows package: the zip's contents, and the installer run silently under
Wine: it installs for the user with a Start-menu shortcut, the installed
program serves, and the uninstaller takes it all away again."""
import glob
import os
import subprocess
import time
import urllib.request
import zipfile

import pytest

from conftest import WINE

if not WINE:
    pytest.exit("these tests run the Windows installer under Wine (PAGEVANE_WINE)", returncode=2)

BUILD = os.path.dirname(os.environ["PAGEVANE_BIN"])
VERSION = "1.0.3"


def user_dir():
    users = [d for d in glob.glob(os.path.join(BUILD, "wine", "drive_c", "users", "*")) if not d.endswith("Public")]
    assert len(users) == 1, users
    return users[0]


def wait_for(check, seconds=60):
    deadline = time.monotonic() + seconds
    while not check():
        assert time.monotonic() < deadline
        time.sleep(0.2)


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


def test_zip_holds_the_program_readme_and_licences():
    with zipfile.ZipFile(os.path.join(BUILD, f"pagevane-{VERSION}-win64.zip")) as z:
        names = z.namelist()
        top = f"pagevane-{VERSION}-win64/"
        assert top + "pagevane.exe" in names and top + "README.txt" in names
        licences = {n[len(top + "licenses/"):] for n in names if n.startswith(top + "licenses/") and n.endswith(".txt")}
        assert {"qpdf.txt", "harfbuzz.txt", "libjpeg-turbo.txt", "zlib.txt", "gcc-runtime.txt", "libheif.txt",
                "libde265.txt", "dav1d.txt", "LGPL-NOTICE.txt"} <= licences
        assert z.read(top + "pagevane.exe") == open(os.environ["PAGEVANE_BIN"], "rb").read()


def test_install_run_uninstall(tmp_path):
    home = user_dir()
    app = os.path.join(home, "AppData", "Local", "Programs", "Pagevane")
    shortcut = os.path.join(home, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs", "Pagevane.lnk")
    setup = os.path.join(BUILD, f"pagevane-{VERSION}-win64-setup.exe")
    subprocess.run([WINE, setup, "/S"], check=True, timeout=300, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    assert os.path.isfile(os.path.join(app, "pagevane.exe"))
    assert os.path.isfile(os.path.join(app, "Uninstall.exe"))
    assert os.path.isfile(os.path.join(app, "licenses", "qpdf.txt"))
    assert os.path.isfile(shortcut)

    env = dict(os.environ, PAGEVANE_SERVE_ONLY="1", PAGEVANE_OUT_DIR="Z:" + str(tmp_path).replace("/", "\\"))
    proc = subprocess.Popen([WINE, os.path.join(app, "pagevane.exe")], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env=env)
    try:
        url = proc.stdout.readline().decode().strip()
        token = url.split("?t=")[1]
        req = urllib.request.Request(url.split("/?")[0] + "/api/info", headers={"X-Token": token})
        with urllib.request.urlopen(req, timeout=30) as r:
            assert r.status == 200 and b'"version":"1.0.3"' in r.read()
    finally:
        proc.kill()
        proc.wait()
        proc.stdout.close()

    # The uninstaller copies itself away and runs from there: wait for it.
    subprocess.run([WINE, os.path.join(app, "Uninstall.exe"), "/S"], check=True, timeout=300,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for(lambda: not os.path.exists(app) and not os.path.exists(shortcut))
