"""Jobs under concurrent requests: adds racing an abort, a finish racing an
abort, many jobs at once. Nothing unchecked may reach the output folder, no
staging folder may be left behind, and under the tsan build the server must
report no data race (it is told to exit at the first one). Races are looked
for in our code only: Debian's cpp-httplib is not built for tsan, and its
unseen synchronisation shows as races inside the library."""
import os
import tempfile
import threading
import time
import zipfile

import pytest
from conftest import Server
from jobapi import EXPIRED, abort, add, finish, staging, start, tree


@pytest.fixture
def srv():
    s = Server(os.environ["PAGEVANE_TESTSERVER"], env={
        "TSAN_OPTIONS": "halt_on_error=1 exitcode=66 ignore_noninstrumented_modules=1"})
    yield s
    alive = s.proc.poll() is None
    if alive:
        s.proc.kill()
        s.proc.wait()
    err = s.proc.stderr.read().decode(errors="replace")
    s.stop()
    assert alive and "ThreadSanitizer" not in err, err[-4000:]


def new_out(srv):
    return tempfile.mkdtemp(prefix="out-", dir=srv.root)


def run_all(fns):
    errors = []

    def wrap(fn):
        try:
            fn()
        except BaseException as e:  # reported by the main thread
            errors.append(e)

    threads = [threading.Thread(target=wrap, args=(fn,)) for fn in fns]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise errors[0]


def wait_no_staging(srv):
    deadline = time.time() + 10
    while staging(srv) and time.time() < deadline:
        time.sleep(0.05)
    assert staging(srv) == []


def test_adds_racing_an_abort(srv):
    for _ in range(5):
        out = new_out(srv)
        job = start(srv, folder="doc", outDir=out)
        counts = []

        def adder(k):
            conn = srv.conn()
            for i in range(200):
                r = add(srv, job, "p %d-%d.png" % (k, i), os.urandom(20000), conn=conn)
                if r.status != 200:
                    assert r.json()["error"] == EXPIRED, r.body
                    break
                counts.append(r.json()["count"])
            conn.close()

        def aborter():
            time.sleep(0.15)
            assert abort(srv, job).json() == {"ok": True}

        run_all([lambda k=k: adder(k) for k in range(6)] + [aborter])
        assert len(counts) == len(set(counts))  # adds of one job never overlap
        assert finish(srv, job).json() == {"error": EXPIRED}
        wait_no_staging(srv)
        assert tree(out) == []


def test_finish_racing_an_abort(srv):
    payloads = [os.urandom(300000) for _ in range(8)]
    for rnd in range(12):
        out = new_out(srv)
        job = start(srv, folder="doc", zip=rnd % 2 == 1, outDir=out)
        for i, p in enumerate(payloads):
            assert add(srv, job, "p%d.png" % i, p).status == 200
        replies = {}

        def finisher():
            replies["finish"] = finish(srv, job)

        def aborter():
            time.sleep(0.002 * rnd)
            abort(srv, job)

        run_all([finisher, aborter])
        r = replies["finish"]
        wait_no_staging(srv)
        if r.status != 200:
            assert tree(out) == [], r.body  # a failed finish leaves nothing behind
            continue
        # A finish that won saved everything, whole.
        if rnd % 2:
            with zipfile.ZipFile(r.json()["files"][0]) as z:
                assert [z.read(n) for n in z.namelist()] == payloads
        else:
            assert [open(f, "rb").read() for f in r.json()["files"]] == payloads


def test_many_jobs_at_once(srv):
    out = new_out(srv)

    def one_job(k):
        conn = srv.conn()
        job = start(srv, conn=conn, folder="job %d" % k, zip=k % 2 == 0, outDir=out)
        data = [b"%d:%d:" % (k, i) + os.urandom(5000) for i in range(25)]
        for i, d in enumerate(data):
            r = add(srv, job, "page %d.png" % i, d, conn=conn)
            assert r.json() == {"count": i + 1}, r.body
        r = finish(srv, job, conn=conn)
        conn.close()
        assert r.status == 200, r.body
        if k % 2 == 0:
            with zipfile.ZipFile(r.json()["files"][0]) as z:
                assert [z.read(n) for n in z.namelist()] == data
        else:
            assert [open(f, "rb").read() for f in r.json()["files"]] == data

    run_all([lambda k=k: one_job(k) for k in range(10)])
    assert staging(srv) == []
    assert len(tree(out)) == 5 + 5 + 5 * 25  # 5 zips, 5 sub-folders with 25 files each
