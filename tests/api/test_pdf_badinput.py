"""Damaged, hostile and locked PDFs through every PDF tool."""
import glob
import json
import os
import zlib

import pytest

from conftest import fixture_file, server  # noqa: F401
from pdfgen import Doc, make_pdf
from pdfinfo import catalog, page_objects

ROUTES = ["/api/merge", "/api/split", "/api/compress", "/api/rotate"]
BAD = sorted(glob.glob(fixture_file("broken", "*.pdf")) + glob.glob(fixture_file("encrypted", "*.pdf")))
# Linearized, with hint tables that no longer match the file (readers warn).
STALE = [fixture_file("pdf", "bug_jpx.pdf")]


def deep_tree(depth):
    """A page tree nested `depth` levels deep above one page."""
    d = Doc()
    content = d.stream(b"BT /F1 12 Tf (x) Tj ET")
    nodes = [d.add(b"") for _ in range(depth)]
    page = d.add(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 100 100] /Contents %d 0 R >>" % (nodes[-1], content))
    for i, n in enumerate(nodes):
        kid = nodes[i + 1] if i + 1 < depth else page
        parent = b" /Parent %d 0 R" % nodes[i - 1] if i else b""
        d.set(n, b"<< /Type /Pages /Count 1 /Kids [%d 0 R]%s >>" % (kid, parent))
    return d.bytes(d.add(b"<< /Type /Catalog /Pages %d 0 R >>" % nodes[0]))


def bomb():
    """A page whose content stream inflates to 512 MiB."""
    chunk = zlib.compressobj(9)
    data = b"".join(chunk.compress(b"\0" * (1 << 24)) for _ in range(32)) + chunk.flush()
    d = Doc()
    content = d.add(b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(data) + data + b"\nendstream")
    pages = d.add(b"")
    page = d.add(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 100 100] /Contents %d 0 R >>" % (pages, content))
    d.set(pages, b"<< /Type /Pages /Count 9999999999 /Kids [%d 0 R] >>" % page)
    return d.bytes(d.add(b"<< /Type /Catalog /Pages %d 0 R >>" % pages))


def dangling():
    """Pages that point at objects the file does not hold, and a cross-reference
    table whose offsets all miss: repaired on reading."""
    data = bytearray(make_pdf(3))
    data = data.replace(b"/Contents", b"/Thumb 90 0 R /Annots [91 0 R] /Contents", 2)
    xref = data.rindex(b"xref\n")
    table = data[xref:].replace(b"0000000", b"0000001")
    return bytes(data[:xref] + table)


def refusals(name):
    """What a tool may say of a bad or locked file: the message table's sentences."""
    return {f'"{name}" needs a password', f'"{name}" is damaged or uses features Pagevane can\'t process',
            f'"{name}" has pages that can\'t be found (its page tree is broken)'}


HOSTILE = [("deep.pdf", deep_tree(5000)), ("bomb.pdf", bomb())]


@pytest.mark.parametrize("route", ROUTES)
def test_every_bad_file_gets_an_answer(server, route):
    assert len(BAD) >= 9, "fixtures not found"
    for name, data in [(os.path.basename(p), p) for p in BAD + STALE] + HOSTILE + [("dangling.pdf", dangling())]:
        before = server.out_files()
        files = [(name, data), ("extra.pdf", make_pdf(1))]
        r = server.upload(route, files, {"mode": "range", "pages": "1"} if route == "/api/split" else {})
        assert server.alive(), name
        if r.status == 200:
            continue
        err = r.json()["error"]
        assert r.status == 400, (name, err)
        assert err in refusals(name), (name, err)
        assert server.out_files() == before, name
    assert server.work_folders() == []
    # Nothing was held whole: the bomb's 512 MiB never sat in memory.
    with open(f"/proc/{server.proc.pid}/status") as f:
        peak = next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))
    assert peak < 300 * 1024


def test_locked_and_open_encrypted(server):
    r = server.upload("/api/rotate", [("locked.pdf", fixture_file("encrypted", "pr6531_1.pdf"))])
    assert r.json()["error"] == '"locked.pdf" needs a password'
    r = server.upload("/api/rotate", [("open.pdf", fixture_file("encrypted", "bug900822.pdf"))])
    assert r.status == 200, r.body
    # With their passwords (user, non-ASCII user, owner) the locked ones open too.
    for name, password in [("pr6531_1.pdf", "asdfasdf"), ("issue6010_2.pdf", "æøå"), ("print_protection.pdf", "1234")]:
        r = server.upload("/api/rotate", [(name, fixture_file("encrypted", name))], {"passwords": json.dumps([password])})
        assert r.status == 200, (name, r.body)


def test_repair_levels(server):
    r = server.upload("/api/rotate", [("Report.pdf", make_pdf(2, bad_attachment=True))])
    assert r.status == 200, r.body
    assert r.json()["note"] == "rotated 90\u00b0 \u00b7 Report.pdf: embedded attachments couldn't be carried over"
    root, _ = catalog(r.json()["files"][0])
    assert "/Names" not in root

    r = server.upload("/api/rotate", [("Tagged.pdf", make_pdf(2, bad_struct=True))])
    assert r.status == 200, r.body
    assert r.json()["note"] == ("rotated 90\u00b0 \u00b7 Tagged.pdf: attachments, document metadata and "
                                "accessibility tags couldn't be carried over")
    out = r.json()["files"][0]
    root, _ = catalog(out)
    assert "/StructTreeRoot" not in root and "/MarkInfo" not in root
    assert all("/StructParents" not in p for p in page_objects(out))


# Every PDF tool says the same plain sentence about a file it cannot use; the
# library's words go in "details", never in the sentence.
NOT_USABLE = [
    ("notes.pdf", b"just some text\n", '"notes.pdf" isn\'t a PDF'),
    ("photo.pdf", fixture_file("images", "Landscape_6.jpg"), '"photo.pdf" isn\'t a PDF'),
    ("blank.pdf", b"", '"blank.pdf" is empty'),
    ("loop.pdf", fixture_file("broken", "Pages-tree-refs.pdf"),
     '"loop.pdf" has pages that can\'t be found (its page tree is broken)'),
]
TOOL_FIELDS = {
    "/api/split": {"mode": "range", "pages": "1"},
    "/api/unlock": {},
    "/api/protect": {"userPassword": "pw"},
}


@pytest.mark.parametrize("route", ROUTES + ["/api/unlock", "/api/protect"])
def test_files_that_are_not_usable_get_one_sentence(server, route):
    for name, data, sentence in NOT_USABLE:
        before = server.out_files()
        files = [(name, data)] + ([("extra.pdf", make_pdf(1))] if route == "/api/merge" else [])
        r = server.upload(route, files, TOOL_FIELDS.get(route, {}))
        assert r.status == 400 and r.json()["error"] == sentence, (name, r.body)
        details = r.json().get("details", "")
        assert (details == "") == (data == b""), (name, r.body)
        assert server.out_files() == before, name
    assert server.work_folders() == []


@pytest.mark.parametrize("route", [r for r in ROUTES if r != "/api/merge"])
def test_a_lone_file_gets_the_same_answers(server, route):
    # A lone file's tool starts while the file is still being validated; what
    # the user gets must not depend on that: repairs, refusals, clean folders.
    fields = {"mode": "range", "pages": "1-2"} if route == "/api/split" else {}
    before = server.out_files()
    for name in ["pr6531_1.pdf", "bug900822.pdf"]:
        r = server.upload(route, [(name, fixture_file("encrypted", name))], fields)
        if name == "pr6531_1.pdf":
            assert r.json()["error"] == f'"{name}" needs a password', r.body
        else:
            assert r.status == 200, r.body
    for name, data in [(os.path.basename(p), p) for p in BAD[::4]] + HOSTILE[:1]:
        r = server.upload(route, [(name, data)], fields)
        assert r.status in (200, 400), (name, r.body)
        if r.status == 400:
            err = r.json()["error"]
            assert err in refusals(name), (name, err)
    r = server.upload(route, [("Report.pdf", make_pdf(3, bad_attachment=True))], fields)
    assert r.status == 200, r.body
    assert r.json()["note"].endswith("Report.pdf: embedded attachments couldn't be carried over"), r.body
    for f in r.json()["files"]:
        root, _ = catalog(f)
        assert "/Names" not in root
    assert server.work_folders() == []
    assert len(server.out_files()) >= len(before)
