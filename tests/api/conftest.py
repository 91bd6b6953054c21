r"""The real binary in serve-only mode on a temporary output folder, driven over HTTP.

Fixtures:
  server        a fresh test server per test module (its own output folder and TMPDIR)
  srv.get/post  requests with the token; srv.upload(path, files, fields) sends a multipart form

With PAGEVANE_WINE set (scripts/wine-run), the binaries are Windows programs run
under Wine: paths cross over as Windows paths (Z:\tmp\...) and come back as
Linux paths, so that the tests read the same on both.
"""
import http.client
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import uuid

import pytest

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures")
WINE = os.environ.get("PAGEVANE_WINE")


def to_windows(path):
    """A Linux absolute path as the Windows program sees it (Wine's drive Z:)."""
    return "Z:" + path.replace("/", "\\") if WINE and path.startswith("/") else path


def from_windows(value):
    """Windows paths in a reply, back to Linux paths; other values unchanged."""
    if isinstance(value, str):
        return value[2:].replace("\\", "/") if WINE and value.startswith("Z:\\") else value
    if isinstance(value, list):
        return [from_windows(v) for v in value]
    if isinstance(value, dict):
        return {k: from_windows(v) for k, v in value.items()}
    return value


def json_to_windows(body):
    """A JSON request body with its Linux paths as Windows paths; other bodies as they are."""
    if not WINE or not isinstance(body, bytes) or not body.startswith(b"{"):
        return body
    try:
        data = json.loads(body)
    except ValueError:
        return body
    mapped = {k: to_windows(v) if isinstance(v, str) else v for k, v in data.items()}
    return json.dumps(mapped).encode() if mapped != data else body


class Reply:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    def json(self):
        return from_windows(json.loads(self.body))

    def header(self, name):
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return None


class Server:
    """A running server; out_dir is its default output folder, tmp its TMPDIR,
    and its state folder (publish journals) lies under root unless env says."""

    def __init__(self, binary, out_dir=None, env=None):
        self.root = tempfile.mkdtemp(prefix="pvtest-")
        self.out_dir = out_dir or os.path.join(self.root, "out")
        self.tmp = os.path.join(self.root, "tmp")
        os.makedirs(self.tmp)
        e = dict(os.environ)
        e.update({"PAGEVANE_SERVE_ONLY": "1", "PAGEVANE_OUT_DIR": self.out_dir, "TMPDIR": self.tmp,
                  "XDG_STATE_HOME": os.path.join(self.root, "state")})
        e.update(env or {})
        command = [binary]
        if WINE:
            # Wine hands Windows programs a temp folder of its own: the test
            # server takes this one instead, so each server keeps its own.
            e["PAGEVANE_TEST_TEMP"] = to_windows(e["TMPDIR"])
            # Wine gives every program the prefix's LOCALAPPDATA, so the
            # state folder (publish journals) is handed over the same way.
            e["PAGEVANE_TEST_STATE"] = to_windows(e["XDG_STATE_HOME"])
            e["PAGEVANE_OUT_DIR"] = to_windows(e["PAGEVANE_OUT_DIR"])
            command = [WINE, binary]
        self.proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=e)
        line = self.proc.stdout.readline().decode().strip()
        assert line.startswith("http://127.0.0.1:"), line
        self.url = line
        hostport = line[len("http://"):].split("/")[0]
        self.host, port = hostport.split(":")
        self.port = int(port)
        self.token = line.split("?t=")[1]

    def conn(self, timeout=600):
        return http.client.HTTPConnection(self.host, self.port, timeout=timeout)

    def request(self, method, path, body=None, headers=None, token=True, conn=None):
        h = dict(headers or {})
        if token:
            h.setdefault("X-Token", self.token)
        c = conn or self.conn()
        c.request(method, path, body=json_to_windows(body), headers=h)
        r = c.getresponse()
        reply = Reply(r.status, r.getheaders(), r.read())
        if conn is None:
            c.close()
        return reply

    def get(self, path, **kw):
        return self.request("GET", path, **kw)

    def post(self, path, body=b"", **kw):
        return self.request("POST", path, body=body, **kw)

    def upload(self, path, files, fields=None, **kw):
        """files: list of (display name, bytes or a path on disk), or (field, display name, ...) for
        another field than "files"; fields: dict or list of pairs."""
        if WINE and fields:
            items = fields.items() if isinstance(fields, dict) else fields
            fields = [(k, to_windows(v) if isinstance(v, str) else v) for k, v in items]
        body, ctype = multipart(files, fields)
        return self.post(path, body=body, headers={"Content-Type": ctype}, **kw)

    def work_folders(self):
        """Work and staging folders left in the server's temp folder. A
        conversion's work folder goes just after its reply was written: it is
        given time before it counts as left. A thousand staged files take
        seconds to delete under Wine, whose file calls are slow, and more than
        ten on a machine whose two cores are busy with other builds and tests;
        natively too on a disk busy with a build."""
        deadline = time.monotonic() + 30
        while True:
            found = sorted(n for n in os.listdir(self.tmp) if n.startswith("pagevane-"))
            if all(n.startswith("pagevane-job-") for n in found) or time.monotonic() > deadline:
                return found
            time.sleep(0.01)

    def out_files(self):
        """Every file and folder under the output folder, relative, sorted."""
        found = []
        for dirpath, dirnames, filenames in os.walk(self.out_dir):
            for n in dirnames + filenames:
                found.append(os.path.relpath(os.path.join(dirpath, n), self.out_dir))
        return sorted(found)

    def alive(self):
        return self.proc.poll() is None and self.get("/api/info").status == 200

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()
        shutil.rmtree(self.root, ignore_errors=True)


def multipart(files, fields=None):
    boundary = "pvtest" + uuid.uuid4().hex
    parts = []
    items = fields.items() if isinstance(fields, dict) else (fields or [])
    for k, v in items:
        parts.append(f'--{boundary}\r\nContent-Disposition: form-data; name="{k}"\r\n\r\n'.encode() + str(v).encode() + b"\r\n")
    for entry in files:
        # (display name, data) goes as "files"; (field, display name, data) as that field.
        field, name, data = entry if len(entry) == 3 else ("files",) + tuple(entry)
        if isinstance(data, str):
            with open(data, "rb") as f:
                data = f.read()
        head = f'--{boundary}\r\nContent-Disposition: form-data; name="{field}"; filename="{name}"\r\nContent-Type: application/octet-stream\r\n\r\n'
        parts.append(head.encode() + data + b"\r\n")
    parts.append(f"--{boundary}--\r\n".encode())
    return b"".join(parts), f"multipart/form-data; boundary={boundary}"


def fixture_file(*parts):
    """A file of tests/fixtures, e.g. fixture_file("pdf", "tracemonkey.pdf")."""
    return os.path.join(FIXTURES, *parts)


def pytest_configure(config):
    config.addinivalue_line("markers", "linux_only: needs Linux itself (mounts); not run against the Windows programs")


@pytest.fixture(scope="module")
def server():
    s = Server(os.environ["PAGEVANE_TESTSERVER"])
    yield s
    s.stop()


@pytest.fixture
def fresh_server():
    s = Server(os.environ["PAGEVANE_TESTSERVER"])
    yield s
    s.stop()
