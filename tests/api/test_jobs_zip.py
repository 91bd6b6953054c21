"""Zip finishes, read back with real readers: Python's zipfile and unzip."""
import os
import struct
import subprocess
import tempfile
import time
import zipfile

from jobapi import add, finish, staging, start, tree


def new_out(srv):
    return tempfile.mkdtemp(prefix="out-", dir=srv.root)


def extra_fields(extra):
    fields = {}
    while len(extra) >= 4:
        tag, size = struct.unpack("<HH", extra[:4])
        fields[tag] = extra[4:4 + size]
        extra = extra[4 + size:]
    return fields


def local_header(path, info):
    """Flags, method and extra field of the entry's local header."""
    with open(path, "rb") as f:
        f.seek(info.header_offset)
        head = f.read(30)
        sig, _, flags, method = struct.unpack("<IHHH", head[:10])
        assert sig == 0x04034B50
        name_len, extra_len = struct.unpack("<HH", head[26:30])
        f.seek(name_len, 1)
        return flags, method, f.read(extra_len)


def test_zip_finish(server):
    out = new_out(server)
    job = start(server, folder="doc.old - images", zip=True, outDir=out)
    entries = [  # (name sent, entry name, UTF-8 flag)
        ("a - page 1.png", "a - page 1.png", False),
        ("a - page 1.png", "a - page 1 (2).png", False),
        ("Страница 2.png", "Страница 2.png", True),
        ("ページ 3.png", "ページ 3.png", True),
        ("x~y.png", "x~y.png", True),
        ("Plain-Name_9 {x}.png", "Plain-Name_9 {x}.png", False),
    ]
    data = [os.urandom(1000) + bytes(50000) + bytes([i]) for i in range(len(entries))]
    for (sent, _, _), d in zip(entries, data):
        assert add(server, job, sent, d).status == 200
    # The entries must carry the packing time, not the time of the adds: pack
    # in a later second than the last add.
    added = int(time.time())
    while int(time.time()) <= added:
        time.sleep(0.02)
    packed_from = int(time.time())
    r = finish(server, job)
    packed_to = int(time.time()) + 1
    archive = os.path.join(out, "doc.zip")  # baseName drops everything from the last dot
    assert r.json() == {"files": [archive], "dir": out, "note": "6 file(s) zipped"}
    assert tree(out) == ["doc.zip"]
    assert staging(server) == []

    assert subprocess.run(["unzip", "-tq", archive], capture_output=True).returncode == 0
    with zipfile.ZipFile(archive) as z:
        assert z.testzip() is None
        infos = z.infolist()
        assert [i.filename for i in infos] == [e[1] for e in entries]
        for info, (_, name, utf8), d in zip(infos, entries, data):
            assert z.read(info) == d
            assert info.compress_type == zipfile.ZIP_DEFLATED
            assert info.extract_version == 20
            assert info.flag_bits & 0x8, name  # sizes in a data descriptor
            assert bool(info.flag_bits & 0x800) == utf8, name
            assert info.flag_bits & ~0x808 == 0, name  # level 5: no level bits, no encryption
            assert info.compress_size < info.file_size
            for extra in (info.extra, local_header(archive, info)[2]):
                fields = extra_fields(extra)
                assert list(fields) == [0x5455], name  # no ZIP64 field in a small archive
                flags, mtime = struct.unpack("<BI", fields[0x5455])
                assert flags == 1 and packed_from <= mtime <= packed_to, name
            local = time.localtime(mtime)
            assert info.date_time[:5] == tuple(local[:5]), name
            flags, method, _ = local_header(archive, info)
            assert (flags, method) == (info.flag_bits, 8)


def test_zip_names(server):
    out = new_out(server)
    # One file still makes an archive; no folder name gives document.zip;
    # a taken name gets a counter.
    for want in ["document.zip", "document (2).zip"]:
        job = start(server, zip=True, outDir=out)
        add(server, job, "notes.txt", b"hello")
        assert finish(server, job).json()["files"] == [os.path.join(out, want)]
        with zipfile.ZipFile(os.path.join(out, want)) as z:
            assert z.namelist() == ["notes.txt"]


def test_zip_of_a_file_emptied_after_its_add(server):
    out = new_out(server)
    job = start(server, folder="doc - images", zip=True, outDir=out)
    add(server, job, "a.png", b"first")
    add(server, job, "b - page 2.png", b"second")
    [folder] = staging(server)
    open(os.path.join(folder, "00001.png"), "wb").close()
    r = finish(server, job)
    assert (r.status, r.json()) == (400, {"error": "couldn't create the zip: b - page 2.png is empty"})
    assert tree(out) == []
    assert staging(server) == []
