"""Files given at start: offered to the page through the routes it reads,
in batches, with the tool named by --open; bad arguments refused."""
import json
import os
import shutil
import subprocess
import tempfile
import time

import pytest

from conftest import WINE, fixture_file, to_windows

BIN = os.environ["PAGEVANE_BIN"]
TRACE = fixture_file("pdf", "tracemonkey.pdf")
WALDEN = fixture_file("pdf", "walden-excerpt.pdf")
LOGO = fixture_file("images", "firefox_logo.png")


class Started:
    """The program started in serve-only mode with arguments."""

    def __init__(self, args):
        self.root = tempfile.mkdtemp(prefix="pvopen-")
        env = dict(os.environ, PAGEVANE_SERVE_ONLY="1", PAGEVANE_OUT_DIR=to_windows(os.path.join(self.root, "out")),
                   XDG_STATE_HOME=os.path.join(self.root, "state"))
        command = ([WINE] if WINE else []) + [BIN] + [to_windows(a) for a in args]
        self.proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, cwd=self.root)
        line = self.proc.stdout.readline().decode().strip()
        assert line.startswith("http://127.0.0.1:"), (line, self.proc.stderr.read().decode())
        import http.client
        hostport = line[len("http://"):].split("/")[0]
        host, port = hostport.split(":")
        self.token = line.split("?t=")[1]
        self.connect = lambda: http.client.HTTPConnection(host, int(port), timeout=60)

    def get(self, path):
        c = self.connect()
        c.request("GET", path, headers={"X-Token": self.token})
        r = c.getresponse()
        body = r.read()
        c.close()
        return r.status, body

    def batches(self, after=0):
        """The batches once complete (a batch waits out its quiet second)."""
        deadline = time.time() + 20
        while True:
            status, body = self.get(f"/api/opened?after={after}")
            assert status == 200, body
            found = json.loads(body)["batches"]
            if found or time.time() > deadline:
                return found
            time.sleep(0.2)

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        err = self.proc.stderr.read().decode()
        self.proc.stdout.close()
        self.proc.stderr.close()
        shutil.rmtree(self.root, ignore_errors=True)
        return err


@pytest.mark.parametrize("args,tool,names", [
    ([TRACE, WALDEN], "", ["tracemonkey.pdf", "walden-excerpt.pdf"]),
    (["--open", "merge", TRACE, WALDEN], "merge", ["tracemonkey.pdf", "walden-excerpt.pdf"]),
    (["--open", "images-to-pdf", LOGO], "img2pdf", ["firefox_logo.png"]),
    (["--open", "pdf2img", "--", TRACE], "pdf2img", ["tracemonkey.pdf"]),
], ids=["files", "merge", "images-to-pdf", "page tool"])
def test_files_given_at_start_are_offered_to_the_page(args, tool, names):
    s = Started(args)
    try:
        batches = s.batches()
        assert [(b["id"], b["tool"], [f["name"] for f in b["files"]]) for b in batches] == [(1, tool, names)]
        inputs = [a for a in args if a.startswith("/")]
        for f, path in zip(batches[0]["files"], inputs):
            assert f["size"] == os.path.getsize(path)
            status, body = s.get(f"/api/opened/file?id={f['id']}")
            assert status == 200 and body == open(path, "rb").read()
        # Taken once: nothing after the last batch seen.
        assert json.loads(s.get("/api/opened?after=1")[1])["batches"] == []
        status, body = s.get("/api/opened/file?id=99")
        assert status == 400 and "no such opened file" in json.loads(body)["error"]
    finally:
        s.stop()


def test_missing_files_are_named_and_the_others_still_come(tmp_path):
    missing = str(tmp_path / "gone.pdf")
    s = Started([missing, TRACE, str(tmp_path)])
    try:
        assert [f["name"] for f in s.batches()[0]["files"]] == ["tracemonkey.pdf"]
    finally:
        err = s.stop()
    assert "gone.pdf" in err and "no such file" in err and "it is a folder" in err


@pytest.mark.parametrize("args,message", [
    (["--open", "colour", TRACE], 'unknown tool "colour"'),
    (["--open"], "--open needs a tool"),
    (["--frobnicate", TRACE], 'unknown option "--frobnicate"'),
])
def test_bad_start_arguments_are_usage_errors(args, message):
    env = dict(os.environ, PAGEVANE_SERVE_ONLY="1")
    command = ([WINE] if WINE else []) + [BIN] + [to_windows(a) for a in args]
    p = subprocess.run(command, capture_output=True, env=env, timeout=120)
    assert p.returncode == 2 and message in p.stderr.decode(), p.stderr
