"""Output jobs over HTTP: start, add, finish and abort, their errors and limits."""
import http.client
import json
import os
import tempfile
import time

import pytest
from conftest import Server
from jobapi import EXPIRED, abort, add, finish, staging, start, tree


def staged(folder):
    """The job's staged files; the folder's owner marker is not one of them."""
    return sorted(n for n in os.listdir(folder) if n != ".owner")


PNG = b"\x89PNG\r\n\x1a\n" + b"pixels" * 50
TOO_LARGE_256 = "these files are too large to convert in one go (limit 256.0 MB). Try fewer or smaller files"


def new_out(srv):
    return tempfile.mkdtemp(prefix="out-", dir=srv.root)


def test_one_file_goes_straight_into_the_folder(server):
    out = new_out(server)
    job = start(server, folder="doc - images", zip=False, outDir=out)
    assert len(job) == 24 and set(job) <= set("0123456789abcdef")
    r = add(server, job, "doc - page 1.png", PNG)
    assert r.status == 200 and r.json() == {"count": 1}
    r = finish(server, job)
    assert r.status == 200, r.body
    want = os.path.join(out, "doc - page 1.png")
    assert r.json() == {"files": [want], "dir": out, "note": "1 file(s) saved"}
    assert open(want, "rb").read() == PNG
    assert staging(server) == []


def test_several_files_into_a_new_subfolder(server):
    out = new_out(server)
    os.mkdir(os.path.join(out, "doc - images"))  # taken: the job gets "doc - images (2)"
    job = start(server, folder="doc - images", zip=False, outDir=out)
    names = ["a - page 1.png", "a - page 1.png", "Scan.PNG", "dir\\x:y.png"]
    for i, name in enumerate(names):
        r = add(server, job, name, PNG + bytes([i]))
        assert r.json() == {"count": i + 1}, r.body
    [folder] = staging(server)
    assert staged(folder) == ["00000.png", "00001.png", "00002.PNG", "00003.png"]
    r = finish(server, job)
    assert r.status == 200, r.body
    sub = os.path.join(out, "doc - images (2)")
    finals = ["a - page 1.png", "a - page 1 (2).png", "Scan.PNG", "x_y.png"]
    assert r.json() == {"files": [os.path.join(sub, n) for n in finals], "dir": sub, "note": "4 file(s) saved"}
    for i, n in enumerate(finals):
        assert open(os.path.join(sub, n), "rb").read() == PNG + bytes([i])
    assert staging(server) == []


def test_no_subfolder_without_a_folder_name(server):
    out = new_out(server)
    job = start(server, outDir=out)  # what PDF to Text sends: no folder, no zip
    add(server, job, "notes.txt", b"one")
    add(server, job, "notes.txt", b"two")
    r = finish(server, job)
    assert r.json()["dir"] == out
    assert tree(out) == ["notes (2).txt", "notes.txt"]


def test_unusable_output_folder_gives_the_default(server):
    missing = os.path.join(server.root, "never made")
    job = start(server, folder="x", outDir=missing)
    add(server, job, "only.txt", b"text")
    r = finish(server, job)
    assert r.json()["dir"] == server.out_dir
    assert os.path.exists(os.path.join(server.out_dir, "only.txt"))
    assert not os.path.exists(missing)


def test_refused_adds_leave_the_job_usable(server):
    out = new_out(server)
    job = start(server, outDir=out)
    for name in ["", "page 1", "page.", "page. ."]:
        r = add(server, job, name, PNG)
        assert (r.status, r.json()) == (400, {"error": "missing file name"}), name
    r = add(server, job, "p 1.png", b"")
    assert (r.status, r.json()) == (400, {"error": "p 1.png came through empty"})
    [folder] = staging(server)
    assert staged(folder) == []
    r = add(server, job, "p 1.png", PNG)
    assert r.json() == {"count": 1}
    assert staged(folder) == ["00000.png"]  # the number the failed add would have had
    assert finish(server, job).json()["files"] == [os.path.join(out, "p 1.png")]


def test_unsafe_extension_is_cleaned(server):
    out = new_out(server)
    job = start(server, outDir=out)
    r = add(server, job, "page.png:stream", PNG)
    assert r.json() == {"count": 1}
    assert finish(server, job).json()["files"] == [os.path.join(out, "page.png_stream")]


def test_ended_jobs(server):
    out = new_out(server)
    # Finish with nothing added ends the job too.
    job = start(server, outDir=out)
    assert finish(server, job).json() == {"error": "nothing was produced"}
    assert add(server, job, "a.png", PNG).json() == {"error": EXPIRED}
    # A finished job can't be finished again.
    job = start(server, outDir=out)
    add(server, job, "a.png", PNG)
    assert finish(server, job).status == 200
    assert finish(server, job).json() == {"error": EXPIRED}
    # Abort: the staging folder goes at once; later calls find no job.
    job = start(server, outDir=out)
    add(server, job, "b.png", PNG)
    assert abort(server, job).json() == {"ok": True}
    assert staging(server) == []
    assert add(server, job, "c.png", PNG).json() == {"error": EXPIRED}
    assert finish(server, job).json() == {"error": EXPIRED}
    for unknown in [job, "", "0123456789abcdef01234567"]:
        r = abort(server, unknown)
        assert (r.status, r.json()) == (200, {"ok": True})
    assert tree(out) == ["a.png"]


def test_failed_check_rolls_back_the_whole_finish(server):
    out = new_out(server)
    job = start(server, folder="doc - images", outDir=out)
    add(server, job, "a.png", PNG)
    add(server, job, "b.png", PNG)
    add(server, job, "c.pdf", b"not a PDF at all")
    r = finish(server, job)
    assert (r.status, r.json()) == (400, {"error": "the result for c.pdf didn't pass a PDF check, so it wasn't saved"})
    assert tree(out) == []
    assert staging(server) == []


def test_staged_file_gone_before_finish(server):
    out = new_out(server)
    job = start(server, folder="doc", outDir=out)
    add(server, job, "a.png", PNG)
    add(server, job, "b.png", PNG)
    [folder] = staging(server)
    os.remove(os.path.join(folder, "00001.png"))
    r = finish(server, job)
    assert r.json() == {"error": "the converter produced no output for b.png"}
    assert tree(out) == []


@pytest.mark.parametrize("body,error", [
    (b"", "unexpected end of input"),
    (b"{\"zip\": \"yes\"}", "\"zip\" must be true or false, not string"),
    (b"[]", "must be a JSON object, not array"),
    (b"{\"folder\": 1}", "\"folder\" must be text, not number"),
    (b"{\"zip\": true", "parse error"),
    (b"{" + b" " * 65534 + b"}" + b" ", "too large to convert in one go (limit 64 KB)"),
])
def test_start_refuses_bad_bodies(server, body, error):
    r = server.post("/api/job/start", body)
    assert r.status == 400
    assert error in r.json()["error"]
    assert staging(server) == []


def test_start_body_of_exactly_the_limit(server):
    body = json.dumps({"folder": "x", "outDir": server.root}).encode()
    body = body[:-1] + b" " * (65536 - len(body)) + b"}"
    assert len(body) == 65536
    r = server.post("/api/job/start", body)
    assert r.status == 200, r.body
    abort(server, r.json()["job"])


def test_add_over_the_size_limit(server):
    job = start(server, outDir=new_out(server))
    # Refused by its declared length before a byte of it is read.
    c = server.conn()
    c.putrequest("POST", f"/api/job/add?job={job}&name=big.png")
    c.putheader("X-Token", server.token)
    c.putheader("Content-Length", str(256 * 1024 * 1024 + 1))
    c.endheaders()
    c.send(b"x" * 1000)
    r = c.getresponse()
    assert (r.status, json.loads(r.read())) == (400, {"error": TOO_LARGE_256})
    c.close()
    # Without a declared length (chunked), the bytes are counted: the limit
    # itself passes, one byte more does not, and no staged file is left.
    chunk = b"\0" * (1 << 20)

    def body(extra):
        for _ in range(256):
            yield chunk
        if extra:
            yield b"!"

    for extra, want in [(True, {"error": TOO_LARGE_256}), (False, {"count": 1})]:
        c = server.conn()
        c.request("POST", f"/api/job/add?job={job}&name=big.png", body=body(extra),
                  headers={"X-Token": server.token}, encode_chunked=True)
        r = c.getresponse()
        assert json.loads(r.read()) == want
        c.close()
        [folder] = staging(server)
        assert staged(folder) == ([] if extra else ["00000.png"])
    abort(server, job)


def test_jobs_expire():
    srv = Server(os.environ["PAGEVANE_TESTSERVER"], env={"PAGEVANE_TEST_JOB_LIFETIME_MS": "1500"})
    try:
        out = new_out(srv)
        job = start(srv, folder="doc", outDir=out)
        assert add(srv, job, "a.png", PNG).json() == {"count": 1}
        deadline = time.time() + 30
        while staging(srv) and time.time() < deadline:
            time.sleep(0.1)
        assert staging(srv) == []
        assert add(srv, job, "b.png", PNG).json() == {"error": EXPIRED}
        assert finish(srv, job).json() == {"error": EXPIRED}
        assert abort(srv, job).json() == {"ok": True}
        assert tree(out) == []
    finally:
        srv.stop()


def test_jobs_nobody_touches_end_early():
    srv = Server(os.environ["PAGEVANE_TESTSERVER"], env={"PAGEVANE_TEST_JOB_IDLE_MS": "1500"})
    try:
        out = new_out(srv)
        kept = start(srv, folder="kept", outDir=out)
        left = start(srv, folder="left", outDir=out)
        assert add(srv, left, "a.png", PNG).json() == {"count": 1}
        # The page's sign of life keeps its job past the idle limit; the other goes with its folder.
        for _ in range(8):
            time.sleep(0.5)
            assert srv.post("/api/job/alive?job=" + kept).json() == {"ok": True}
        assert add(srv, left, "b.png", PNG).json() == {"error": EXPIRED}
        assert srv.post("/api/job/alive?job=" + left).json() == {"error": EXPIRED}
        assert len(staging(srv)) == 1
        assert add(srv, kept, "a.png", PNG).json() == {"count": 1}
        assert finish(srv, kept).json()["files"] == [os.path.join(out, "a.png")]
        assert staging(srv) == []
    finally:
        srv.stop()
