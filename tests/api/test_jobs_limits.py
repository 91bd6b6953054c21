"""The file limit of one job: 5,000 adds pass, the 5,001st is refused, and
the 5,000 still finish."""
import os
import tempfile
import zipfile

from jobapi import add, finish, staging, start


def test_five_thousand_files(server):
    out = tempfile.mkdtemp(prefix="out-", dir=server.root)
    job = start(server, folder="book - images", zip=True, outDir=out)
    conn = server.conn()  # one keep-alive connection, as the page's adds come one after another
    for i in range(5000):
        r = add(server, job, "book - page %d.png" % (i + 1), b"%d" % i, conn=conn)
        assert r.status == 200, (i, r.body)
    r = add(server, job, "book - page 5001.png", b"x", conn=conn)
    assert (r.status, r.json()) == (400, {"error": "too many files in one conversion (limit 5000). Choose a page range"})
    r = finish(server, job, conn=conn)
    conn.close()
    assert r.json()["note"] == "5000 file(s) zipped", r.body
    with zipfile.ZipFile(r.json()["files"][0]) as z:
        names = z.namelist()
        assert len(names) == 5000 and names[-1] == "book - page 5000.png"
        assert z.read(names[4999]) == b"4999"
    assert staging(server) == []
