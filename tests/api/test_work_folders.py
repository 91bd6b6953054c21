"""Work and staging folders are owned by the process that made them: a copy
that starts removes those whose owner is gone, however young, and never one
that a running copy still uses."""
import json
import os
import socket
import time
import urllib.parse

from conftest import Server
from pdfgen import make_pdf


def folders(tmp):
    return {n for n in os.listdir(tmp) if n.startswith("pagevane-")}


def start_job(srv):
    r = srv.post("/api/job/start", body=json.dumps({"folder": "kept", "zip": False}).encode())
    assert r.status == 200, r.body
    return r.json()["job"]


def add(srv, job, name, data):
    q = urllib.parse.urlencode({"job": job, "name": name})
    r = srv.post(f"/api/job/add?{q}", body=data)
    assert r.status == 200, r.body


def test_start_up_sweep_takes_only_what_a_dead_copy_left(tmp_path):
    binary = os.environ["PAGEVANE_TESTSERVER"]
    a = Server(binary)
    tmp = a.tmp
    others = []
    try:
        # A's folders in use: an output job, and an upload half-way through.
        job = start_job(a)
        add(a, job, "one.png", b"\x89PNG not checked before finish")
        pdf = make_pdf(2)
        body = (b"--b\r\nContent-Disposition: form-data; name=\"files\"; filename=\"r.pdf\"\r\n\r\n" + pdf +
                b"\r\n--b--\r\n")
        up = socket.create_connection((a.host, a.port), timeout=60)
        up.sendall((f"POST /api/rotate HTTP/1.1\r\nHost: x\r\nX-Token: {a.token}\r\n"
                    f"Content-Type: multipart/form-data; boundary=b\r\nContent-Length: {len(body)}\r\n\r\n").encode()
                   + body[:100])
        deadline = time.monotonic() + 20
        while len(folders(tmp)) < 2:
            assert time.monotonic() < deadline
            time.sleep(0.05)
        owned = folders(tmp)

        # B dies (as a crash or a task manager ends it) in the middle of a job: its folder was made a moment ago.
        b = Server(binary, env={"TMPDIR": tmp})
        others.append(b)
        add(b, start_job(b), "x.png", b"staged")
        b.proc.kill()
        b.proc.wait()
        dead = folders(tmp) - owned
        assert len(dead) == 1
        # Folders no copy ever claimed, and names that are not ours.
        for name in ["pagevane-123", "pagevane-job-456", "pagevane-notes", "pagevane-7x"]:
            os.makedirs(os.path.join(tmp, name))
        with open(os.path.join(tmp, "pagevane-123", "page.png"), "wb") as f:
            f.write(b"left behind")

        c = Server(binary, env={"TMPDIR": tmp})
        others.append(c)
        gone = dead | {"pagevane-123", "pagevane-job-456"}
        deadline = time.monotonic() + 20
        while folders(tmp) & gone:
            assert time.monotonic() < deadline, folders(tmp)
            time.sleep(0.1)
        assert folders(tmp) == owned | {"pagevane-notes", "pagevane-7x"}

        # A carries on in both of its folders.
        up.sendall(body[100:])
        reply = b""
        while b"\r\n\r\n" not in reply or not reply.rstrip().endswith(b"}"):
            chunk = up.recv(65536)
            if not chunk:
                break
            reply += chunk
        up.close()
        assert reply.startswith(b"HTTP/1.1 200"), reply
        r = a.post(f"/api/job/finish?job={job}")
        assert r.status == 200 and len(r.json()["files"]) == 1, r.body
    finally:
        for s in others:
            s.stop()
        a.stop()
