"""/api/open and /api/choose-folder against fake xdg-open, gdbus, zenity and
kdialog scripts, which record their arguments; the server's PATH holds only them."""
import json
import os
import time
import urllib.parse

import pytest

from conftest import Server

FAKES = ("xdg-open", "gdbus", "zenity", "kdialog")


class Fakes:
    def __init__(self, root):
        self.dir = os.path.join(root, "fakebin")
        os.makedirs(self.dir)
        self.reset()

    def reset(self):
        for name in FAKES:
            self.set(name)
            if os.path.exists(self.log(name)):
                os.remove(self.log(name))

    def log(self, name):
        return os.path.join(self.dir, name + ".log")

    def set(self, name, out="", status=0):
        """(Re)writes a fake that records its arguments, prints out and exits with status."""
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write("#!/usr/bin/python3\nimport json, sys\n"
                    f"open({self.log(name)!r}, 'a').write(json.dumps(sys.argv[1:]) + '\\n')\n"
                    f"sys.stdout.buffer.write({out.encode()!r})\nsys.exit({status})\n")
        os.chmod(path, 0o755)

    def remove(self, name):
        os.remove(os.path.join(self.dir, name))

    def calls(self, name, wait=0):
        until = time.time() + wait
        while True:
            if os.path.exists(self.log(name)):
                with open(self.log(name)) as f:
                    lines = f.read().splitlines()
                if lines:
                    return [json.loads(x) for x in lines]
            if time.time() >= until:
                return []
            time.sleep(0.05)


@pytest.fixture(scope="module")
def shell():
    import tempfile
    root = tempfile.mkdtemp(prefix="pvshell-")
    fakes = Fakes(root)
    s = Server(os.environ["PAGEVANE_TESTSERVER"], env={"PATH": fakes.dir, "XDG_CURRENT_DESKTOP": "GNOME"})
    s.fakes = fakes
    os.makedirs(s.out_dir, exist_ok=True)
    yield s
    s.stop()
    import shutil
    shutil.rmtree(root, ignore_errors=True)


@pytest.fixture
def srv(shell):
    shell.fakes.reset()
    return shell


def q(**params):
    return urllib.parse.urlencode(params)


def show_items_path(call):
    """The path inside gdbus's ShowItems argument ['file:///...']."""
    i = call.index("--method")
    assert call[i + 1] == "org.freedesktop.FileManager1.ShowItems"
    uris = call[i + 2]
    assert uris.startswith("['file://") and uris.endswith("']"), uris
    return urllib.parse.unquote(uris[len("['file://"):-2])


def test_open_folder_default_and_given(srv, tmp_path):
    # No path: the default output folder.
    r = srv.get("/api/open")
    assert r.status == 200 and r.json() == {"ok": True}
    assert srv.fakes.calls("xdg-open", wait=10) == [[srv.out_dir]]

    # Only the first value counts; a name with spaces and non-ASCII letters passes as it is.
    folder = tmp_path / "Résumés und Ärger"
    folder.mkdir()
    srv.fakes.reset()
    r = srv.get("/api/open?" + q(path=str(folder)) + "&path=/elsewhere")
    assert r.status == 200
    assert srv.fakes.calls("xdg-open", wait=10) == [[str(folder)]]
    assert srv.fakes.calls("gdbus") == []


@pytest.mark.parametrize("select", ["true", "01", "yes", ""])
def test_open_refuses_a_file_without_select(srv, tmp_path, select):
    f = tmp_path / "report.pdf"
    f.write_bytes(b"%PDF-1.7\n")
    for path in (str(f), str(tmp_path / "missing")):
        r = srv.get("/api/open?" + q(path=path, select=select))
        assert r.status == 400
        assert r.json() == {"error": f'couldn\'t open "{path}": it isn\'t a folder'}
    time.sleep(0.3)
    assert srv.fakes.calls("xdg-open") == [] and srv.fakes.calls("gdbus") == []


def test_open_select_shows_the_file_in_the_file_manager(srv, tmp_path):
    f = tmp_path / "Ünïcødé 'quoted' [1].pdf"
    f.write_bytes(b"%PDF-1.7\n")
    r = srv.get("/api/open?" + q(path=str(f), select="1"))
    assert r.status == 200 and r.json() == {"ok": True}
    calls = srv.fakes.calls("gdbus")
    assert len(calls) == 1 and show_items_path(calls[0]) == str(f)
    assert srv.fakes.calls("xdg-open", wait=0.3) == []

    # No path: the default output folder, shown in its parent.
    srv.fakes.reset()
    assert srv.get("/api/open?select=1").status == 200
    assert show_items_path(srv.fakes.calls("gdbus")[0]) == srv.out_dir


def test_open_select_without_a_file_manager_opens_the_folder(srv, tmp_path):
    f = tmp_path / "a.pdf"
    f.write_bytes(b"%PDF-1.7\n")
    srv.fakes.set("gdbus", status=1)
    r = srv.get("/api/open?" + q(path=str(f), select="1"))
    assert r.status == 200
    assert srv.fakes.calls("xdg-open", wait=10) == [[str(tmp_path)]]

    srv.fakes.reset()
    srv.fakes.remove("gdbus")
    assert srv.get("/api/open?" + q(path=str(f), select="1")).status == 200
    assert srv.fakes.calls("xdg-open", wait=10) == [[str(tmp_path)]]


def test_choose_folder(srv):
    chosen = "/home/user/Bücher/Ünïcødé folder "  # a trailing space is part of the name
    srv.fakes.set("zenity", out=chosen + "\n")
    r = srv.get("/api/choose-folder")
    assert r.status == 200 and r.json() == {"dir": chosen}
    assert srv.fakes.calls("zenity") == [
        ["--file-selection", "--directory", "--title=Choose where Pagevane saves files"]]
    assert srv.fakes.calls("kdialog") == []


@pytest.mark.parametrize("out,status,reply", [
    ("", 1, {"dir": ""}),                                 # cancelled
    ("", 0, {"dir": ""}),                                 # closed without a choice
    ("", 5, {"error": "zenity failed: exit status 5"}),  # the picker itself failed
])
def test_choose_folder_outcomes(srv, out, status, reply):
    srv.fakes.set("zenity", out=out, status=status)
    r = srv.get("/api/choose-folder")
    assert r.json() == reply
    assert r.status == (400 if "error" in reply else 200)


def test_choose_folder_falls_back_to_kdialog_then_fails(srv):
    srv.fakes.remove("zenity")
    srv.fakes.set("kdialog", out="/srv/Daten\n")
    assert srv.get("/api/choose-folder").json() == {"dir": "/srv/Daten"}
    call = srv.fakes.calls("kdialog")[0]
    assert call[0] == "--getexistingdirectory" and call[-2:] == ["--title", "Choose where Pagevane saves files"]

    srv.fakes.remove("kdialog")
    r = srv.get("/api/choose-folder")
    assert r.status == 400
    assert r.json() == {"error": "couldn't start a folder picker: install zenity or kdialog"}
