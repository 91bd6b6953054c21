"""Faults: a full or read-only output folder, a killed server, a client that goes away.

A request saves all of its results or none; nothing the user had is touched.
The disk faults need root (to mount a small tmpfs); they are skipped otherwise.
"""
import hashlib
import json
import os
import random
import signal
import socket
import subprocess
import tempfile
import threading
import time
import urllib.parse

import pytest

from conftest import Server, multipart
from pdfgen import make_book, make_pdf, make_png


def mount_tmpfs(path, size, readonly=False):
    opts = f"size={size}" + (",ro" if readonly else "")
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", opts, "tmpfs", path], capture_output=True)
    if r.returncode != 0:
        pytest.skip(f"cannot mount a tmpfs here: {r.stderr.decode().strip()}")


@pytest.fixture
def small_disk(tmp_path):
    """An output folder on a 512 KiB tmpfs holding a file of the user's."""
    mnt = tmp_path / "small"
    mnt.mkdir()
    mount_tmpfs(str(mnt), "512k")
    (mnt / "mine.txt").write_bytes(b"the user's file")
    yield str(mnt)
    subprocess.run(["umount", "-l", str(mnt)])


# Incompressible images make results larger than the small disk.
BIG = make_pdf(12, images=[os.urandom(64 * 1024) for _ in range(12)])


def leftovers(folder):
    return sorted(set(os.listdir(folder)) - {"mine.txt"})


@pytest.mark.linux_only  # a tmpfs mount
def test_full_disk_saves_nothing(server, small_disk):
    cases = [
        ("/api/merge", [("a.pdf", make_pdf(2)), ("b.pdf", BIG)], {}),
        ("/api/split", [("big.pdf", BIG)], {"mode": "every", "span": "1"}),
    ]
    for route, files, fields in cases:
        r = server.upload(route, files, dict(fields, outDir=small_disk))
        assert r.status == 400, (route, r.body)
        assert r.json()["error"].startswith(f"couldn't save to {small_disk}"), r.json()
        assert leftovers(small_disk) == [], route
    # A zip finish that does not fit.
    r = server.post("/api/job/start", body=json.dumps({"folder": "doc - images", "zip": True, "outDir": small_disk}).encode())
    job = r.json()["job"]
    for i in range(4):
        q = urllib.parse.urlencode({"job": job, "name": f"p{i}.bin"})
        assert server.post(f"/api/job/add?{q}", body=os.urandom(200 * 1024)).status == 200
    r = server.post(f"/api/job/finish?job={job}")
    assert r.status == 400 and r.json()["error"].startswith(f"couldn't save to {small_disk}"), r.body
    assert leftovers(small_disk) == []
    assert server.work_folders() == []
    with open(os.path.join(small_disk, "mine.txt"), "rb") as f:
        assert f.read() == b"the user's file"


@pytest.mark.linux_only  # a tmpfs mount
def test_read_only_folder_gives_the_save_message(server, tmp_path):
    ro = tmp_path / "ro"
    ro.mkdir()
    mount_tmpfs(str(ro), "1m", readonly=True)
    try:
        r = server.upload("/api/merge", [("a.pdf", make_pdf(1)), ("b.pdf", make_pdf(1))], {"outDir": str(ro)})
        assert r.status == 400
        assert r.json()["error"].startswith(f"couldn't save to {ro}. Check that the folder exists"), r.body
    finally:
        subprocess.run(["umount", "-l", str(ro)])


def whole_files_only(folder):
    for dirpath, _, names in os.walk(folder):
        for n in names:
            p = os.path.join(dirpath, n)
            assert not n.endswith(".part"), p
            if n.endswith(".pdf"):
                subprocess.run(["qpdf", "--check", p], check=True, capture_output=True)
            elif n.endswith(".zip"):
                subprocess.run(["unzip", "-tq", p], check=True, capture_output=True)


def test_kill_mid_request_leaves_only_whole_files(tmp_path):
    book = make_book()
    rng = random.Random(7)
    out = str(tmp_path / "out")
    for round_ in range(4):
        srv = Server(os.environ["PAGEVANE_TESTSERVER"], out_dir=out)
        body, ctype = multipart([("a.pdf", book), ("b.pdf", book)])
        s = socket.create_connection((srv.host, srv.port))
        s.sendall(f"POST /api/merge HTTP/1.1\r\nHost: x\r\nX-Token: {srv.token}\r\nContent-Type: {ctype}\r\nContent-Length: {len(body)}\r\n\r\n".encode() + body)
        # A zipped job being finished at the same moment.
        r = srv.post("/api/job/start", body=json.dumps({"folder": "k - images", "zip": True}).encode())
        job = r.json()["job"]
        for i in range(20):
            srv.post(f"/api/job/add?job={job}&name=p{i}.png", body=make_png(64, 64) + os.urandom(50000))
        conn = srv.conn()
        conn.request("POST", f"/api/job/finish?job={job}", headers={"X-Token": srv.token})
        time.sleep(rng.uniform(0.0, 1.5))
        srv.proc.send_signal(signal.SIGKILL)
        srv.proc.wait()
        s.close()
        srv.stop()
        whole_files_only(out)


def test_client_going_away_cleans_up(server):
    # Mid-upload: the body stops half-way and the connection closes.
    body, ctype = multipart([("a.pdf", make_pdf(1) + b"%" + b"x" * (4 << 20)), ("b.pdf", make_pdf(1))])
    s = socket.create_connection((server.host, server.port))
    s.sendall(f"POST /api/merge HTTP/1.1\r\nHost: x\r\nX-Token: {server.token}\r\nContent-Type: {ctype}\r\nContent-Length: {len(body)}\r\n\r\n".encode() + body[: len(body) // 2])
    deadline = time.monotonic() + 10
    while not [n for n in os.listdir(server.tmp) if n.startswith("pagevane-")]:  # the upload has begun
        assert time.monotonic() < deadline
        time.sleep(0.02)
    s.close()
    # Mid-conversion: a long merge whose client leaves after the upload.
    book = make_book()
    body, ctype = multipart([(f"b{i}.pdf", book) for i in range(4)])
    s = socket.create_connection((server.host, server.port))
    s.sendall(f"POST /api/merge HTTP/1.1\r\nHost: x\r\nX-Token: {server.token}\r\nContent-Type: {ctype}\r\nContent-Length: {len(body)}\r\n\r\n".encode() + body)
    time.sleep(0.5)
    s.close()
    deadline = time.monotonic() + 60
    while server.work_folders() and time.monotonic() < deadline:
        time.sleep(0.2)
    assert server.work_folders() == []
    assert server.alive()


def test_same_name_at_the_same_moment_never_overwrites(server, tmp_path):
    # Many requests want the same output name in the same folder at once; each
    # result must survive under a name of its own.
    import threading
    out = tmp_path / "race"
    out.mkdir()
    pdf = make_pdf(1)
    replies, errors = [], []
    barrier = threading.Barrier(16)

    def one():
        barrier.wait()
        for _ in range(5):
            r = server.upload("/api/rotate", [("same.pdf", pdf)], {"outDir": str(out)})
            (replies if r.status == 200 else errors).append(r)

    threads = [threading.Thread(target=one) for _ in range(16)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    saved = [r.json()["files"][0] for r in replies]
    assert len(saved) == 80 and len(set(saved)) == 80
    assert sorted(os.listdir(out)) == sorted(os.path.basename(p) for p in saved)


@pytest.fixture
def other_disk(tmp_path):
    """An output folder on a file system of its own, so that saving copies."""
    mnt = tmp_path / "other"
    mnt.mkdir()
    mount_tmpfs(str(mnt), "256m")
    yield str(mnt)
    subprocess.run(["umount", "-l", str(mnt)])


@pytest.mark.linux_only  # a tmpfs mount
def test_copy_across_file_systems_never_touches_a_users_part_file(server, other_disk):
    mine = os.path.join(other_disk, "a - merged.pdf.part")
    with open(mine, "wb") as f:
        f.write(b"the user's own half-downloaded file")
    r = server.upload("/api/merge", [("a.pdf", make_pdf(2)), ("b.pdf", make_pdf(3))], {"outDir": other_disk})
    assert r.status == 200, r.body
    assert r.json()["files"] == [os.path.join(other_disk, "a - merged.pdf")]
    with open(mine, "rb") as f:
        assert f.read() == b"the user's own half-downloaded file"
    assert sorted(os.listdir(other_disk)) == ["a - merged.pdf", "a - merged.pdf.part"]


@pytest.mark.linux_only  # a tmpfs mount
def test_racing_copies_of_one_name_each_land_whole(server, other_disk):
    # Two jobs finish at the same moment with one large file of the same name
    # each, so that both copies to the other file system run side by side.
    for round_ in range(3):
        out = os.path.join(other_disk, f"r{round_}")
        os.mkdir(out)
        blobs, jobs, replies = {}, {}, {}
        for k in range(2):
            blobs[k] = os.urandom(32 << 20)
            r = server.post("/api/job/start", body=json.dumps({"folder": "", "zip": False, "outDir": out}).encode())
            jobs[k] = r.json()["job"]
            assert server.post(f"/api/job/add?job={jobs[k]}&name=same.png", body=blobs[k]).status == 200
        barrier = threading.Barrier(2)

        def finish(k):
            barrier.wait()
            replies[k] = server.post(f"/api/job/finish?job={jobs[k]}")

        threads = [threading.Thread(target=finish, args=(k,)) for k in blobs]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for k, r in replies.items():
            assert r.status == 200, r.body
            with open(r.json()["files"][0], "rb") as f:
                assert hashlib.sha256(f.read()).digest() == hashlib.sha256(blobs[k]).digest(), round_
        assert sorted(os.listdir(out)) == ["same (2).png", "same.png"]
