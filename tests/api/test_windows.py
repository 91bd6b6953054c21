"""What only the Windows program does: its start-up without WebView2, its default
folder, the names and paths Windows is strict about, and the services that
need programs Wine does not have. Run against the Windows build under Wine."""
import os
import subprocess
import urllib.parse

import pytest

from conftest import WINE, Server, server  # noqa: F401
from pdfgen import make_pdf, make_png
from pdfinfo import npages

if not WINE:
    pytest.exit("these tests run the Windows programs under Wine (PAGEVANE_WINE)", returncode=2)


def test_documents_folder_is_the_default_output_folder():
    s = Server(os.environ["PAGEVANE_BIN"], env={"PAGEVANE_OUT_DIR": ""})
    try:
        out = s.get("/api/info").json()["outDir"]
        # The Documents Known Folder of the prefix's user, joined with "Pagevane".
        assert out.startswith("C:\\users\\") and out.endswith("\\Documents\\Pagevane"), out
    finally:
        s.stop()


def test_without_webview2_the_program_still_starts_and_serves(tmp_path):
    # No loader beside the exe and no runtime in the prefix: the browser
    # fallback prints the start URL and serves. Wine's browser launcher is
    # switched off so that no Linux browser opens.
    env = dict(os.environ, PAGEVANE_OUT_DIR="Z:" + str(tmp_path).replace("/", "\\"),
               PAGEVANE_WINE_OVERRIDES="winebrowser.exe=")
    env.pop("PAGEVANE_SERVE_ONLY", None)
    proc = subprocess.Popen([WINE, os.environ["PAGEVANE_BIN"]], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    try:
        line = proc.stdout.readline().decode().strip()
        assert line.startswith("http://127.0.0.1:") and "?t=" in line, line
        assert proc.poll() is None
    finally:
        proc.kill()
        proc.wait()
        proc.stdout.close()
        proc.stderr.close()


@pytest.mark.parametrize("name,saved", [
    ("CON.pdf", "CON_ - merged.pdf"),
    ("lpt1.pdf", "lpt1_ - merged.pdf"),
    ("a<b>c:d.pdf", "a_b_c_d - merged.pdf"),
    ('q"u|e?s*t.pdf', "q_u_e_s_t - merged.pdf"),
    ("dots and spaces. . .pdf", "dots and spaces - merged.pdf"),
    ("Größe 日本.pdf", "Größe 日本 - merged.pdf"),
])
def test_names_windows_refuses_never_reach_the_disk(server, name, saved):
    r = server.upload("/api/merge", [(name, make_pdf(1)), ("b.pdf", make_pdf(2))])
    assert r.status == 200, r.body
    path = r.json()["files"][0]
    assert os.path.basename(path) == saved
    assert os.path.isfile(path) and npages(path) == 3


def test_non_ascii_paths_end_to_end(server, tmp_path):
    out = tmp_path / "Ausgabe ä 出力"
    out.mkdir()  # a folder that is not there is not taken: results go to the default folder
    r = server.upload("/api/split", [("Größe 日本.pdf", make_pdf(4))], {"mode": "every", "span": "2", "outDir": str(out)})
    assert r.status == 200, r.body
    files = r.json()["files"]
    assert len(files) == 2 and all(f.startswith(str(out) + "/") for f in files), files
    assert [npages(f) for f in files] == [2, 2]
    r = server.upload("/api/images-to-pdf", [("Bild ß.png", make_png())], {"outDir": str(out)})
    assert r.status == 200, r.body
    assert os.path.basename(r.json()["files"][0]) == "Bild ß.pdf"


def test_long_paths_work_or_fail_with_the_save_message(server, tmp_path):
    deep = str(tmp_path / "/".join(["d" * 60] * 5))  # well past 260 characters
    assert len(deep) > 300
    r = server.upload("/api/merge", [("a.pdf", make_pdf(1)), ("b.pdf", make_pdf(1))], {"outDir": deep})
    if r.status == 200:
        assert npages(r.json()["files"][0]) == 2
    else:
        assert r.status == 400 and r.json()["error"].startswith("couldn't save to"), r.body
    assert server.alive()


def test_text_to_pdf_without_a_browser(server):
    r = server.upload("/api/text-to-pdf", [("notes.txt", b"hello\n")])
    assert r.status == 400
    assert r.json()["error"].startswith("Text to PDF uses Microsoft Edge, which wasn't found on this PC")


def test_shell_services_answer_their_errors(server, tmp_path):
    f = tmp_path / "a.txt"
    f.write_text("x")
    r = server.get("/api/open?" + urllib.parse.urlencode({"path": "Z:" + str(f).replace("/", "\\")}))
    assert r.status == 400 and "it isn't a folder" in r.json()["error"], r.body
    # No PowerShell in the prefix: the folder picker fails with a message.
    r = server.get("/api/choose-folder")
    assert r.status == 400 and r.json()["error"], r.body
    assert server.alive()
