"""The .deb that `--target package` makes: lintian finds no error, and dpkg
installs it into a root of the test's own (the build machine's packages are
never touched), where the program runs, its desktop entry offers it for PDFs
and images, every component of packaging/components.tsv has its licence, and
removing it leaves nothing behind."""
import configparser
import glob
import os
import shutil
import subprocess

import pytest

from components import bundled

BUILD = os.path.dirname(os.environ["PAGEVANE_BIN"])


@pytest.fixture(scope="module")
def deb(tmp_path_factory):
    out = tmp_path_factory.mktemp("deb")
    r = subprocess.run(["cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", str(out)],
                       capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, r.stdout + r.stderr
    debs = glob.glob(str(out / "*.deb"))
    assert len(debs) == 1, debs
    return debs[0]


def dpkg(root, *args):
    return subprocess.run(["dpkg", "--root", str(root), "--force-not-root", "--force-depends", *args],
                          capture_output=True, text=True, timeout=300)


@pytest.mark.skipif(not shutil.which("lintian"), reason="lintian is not installed (scripts/install-deps)")
def test_lintian_finds_no_error(deb):
    r = subprocess.run(["lintian", "--tag-display-limit", "0", deb], capture_output=True, text=True, timeout=600)
    errors = [line for line in r.stdout.splitlines() if line.startswith("E:")]
    assert not errors, r.stdout


def test_dependencies_come_from_the_linked_libraries(deb):
    depends = subprocess.run(["dpkg-deb", "-f", deb, "Depends"], capture_output=True, text=True, check=True).stdout
    for package in ("libqpdf29", "libharfbuzz0b", "libheif1", "libc6", "tesseract-ocr-eng", "tesseract-ocr-osd"):
        assert package in depends, depends


def test_install_run_and_remove_in_a_root_of_its_own(deb, tmp_path):
    root = tmp_path / "root"
    admin = root / "var" / "lib" / "dpkg"
    for d in ("info", "updates", "triggers"):
        (admin / d).mkdir(parents=True)
    (admin / "status").write_text("")
    r = dpkg(root, "-i", deb)
    assert r.returncode == 0, r.stdout + r.stderr

    listed = dpkg(root, "-L", "pagevane").stdout.split()
    for path in ("/usr/bin/pagevane", "/usr/share/applications/pagevane.desktop",
                 "/usr/share/icons/hicolor/48x48/apps/pagevane.png", "/usr/share/doc/pagevane/copyright"):
        assert path in listed, listed
    for name in bundled("linux"):
        licence = root / "usr" / "share" / "doc" / "pagevane" / "licenses" / f"{name}.txt"
        assert licence.is_file() and licence.stat().st_size > 0, name

    desktop = root / "usr" / "share" / "applications" / "pagevane.desktop"
    if shutil.which("desktop-file-validate"):
        v = subprocess.run(["desktop-file-validate", str(desktop)], capture_output=True, text=True)
        assert v.returncode == 0 and v.stdout == "", v.stdout
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(desktop)
    e = entry["Desktop Entry"]
    assert e["Exec"] == "/usr/bin/pagevane %F"
    assert {"application/pdf", "image/png", "image/jpeg"} <= set(e["MimeType"].split(";"))

    # The packaged (stripped) program runs.
    env = dict(os.environ, PAGEVANE_SERVE_ONLY="1", PAGEVANE_OUT_DIR=str(tmp_path / "out"))
    p = subprocess.Popen([str(root / "usr" / "bin" / "pagevane")], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL)
    try:
        assert p.stdout.readline().decode().startswith("http://127.0.0.1:")
    finally:
        p.kill()
        p.wait()
        p.stdout.close()

    r = dpkg(root, "--purge", "pagevane")
    assert r.returncode == 0, r.stdout + r.stderr
    left = [os.path.join(d, f) for d, _, files in os.walk(root / "usr") for f in files]
    assert not left, left
