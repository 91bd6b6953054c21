"""Organise pages through the real server: page programs, and what follows the pages."""
import json
import os
import random

import pytest

from conftest import fixture_file, server  # noqa: F401
from pdfgen import make_book, make_pdf
from pdfinfo import info, outline, rotations, widths

# A: four pages 200 wide, with bookmarks (one whose page goes, a parent whose
# page goes), links 3→2 and 4→3, a named link 1→4 and page labels
# i, ii, 1, 2. B: two pages 300 wide with a form field on its first.
A = make_pdf(4, width=200, outline=[("One", 1, [("One.a", 2)]), ("Two", 2, [("Two.a", 4), ("Two.b", 3)]), ("Gone", 2)],
             links={3: 2, 4: 3}, named_link=True, labels="0 << /S /r >> 2 << /S /D >>")
B = make_pdf(2, width=300, form=True, outline=[("B1", 1)])


def page(f, p, turn=0):
    return {"file": f, "page": p, "turn": turn}


def organise(server, program, files=None):
    files = files or [("A.pdf", A), ("B.pdf", B)]
    return server.upload("/api/organise", files, {"program": json.dumps(program)})


def links(path):
    """Each page's internal links as the positions (from 1) of their target pages; None for a dangling one."""
    j = info(path)
    objs = j["qpdf"][1]

    def value(o):
        return objs["obj:" + o]["value"] if isinstance(o, str) and o.endswith(" R") else o
    pos = {p["object"]: k + 1 for k, p in enumerate(j["pages"])}
    found = []
    for p in j["pages"]:
        targets = []
        for a in value(value(objs["obj:" + p["object"]]["value"]).get("/Annots", [])):
            a = value(a)
            action = value(a.get("/A", {}))
            if a.get("/Subtype") != "/Link" or ("/Dest" not in a and action.get("/S") != "/GoTo"):
                continue
            dest = value(a.get("/Dest") or action.get("/D"))
            targets.append(pos.get(value(dest)[0]) if isinstance(dest, list) else dest)
        found.append(targets)
    return found


def dangling(path):
    """Bookmarks and links that lead to no page of the file."""
    def walk(items):
        for o in items:
            if o["dest"] is not None and o["destpageposfrom1"] is None:
                yield o["title"]
            yield from walk(o["kids"])
    bad = list(walk(info(path)["outlines"]))
    return bad + [t for targets in links(path) for t in targets if not isinstance(t, int)]


PROGRAM = [page(0, 3, 90), page(0, 1), {"blank": [500, 600]}, page(0, 3), page(1, 1), page(1, 1, 270), page(0, 4)]


def test_program_orders_turns_repeats_and_inserts(server):
    r = organise(server, PROGRAM)
    assert r.status == 200, r.body
    j = r.json()
    assert j["files"] == [os.path.join(server.out_dir, "A - organised.pdf")] and j["note"] == "7 pages saved"
    out = j["files"][0]
    assert widths(out) == [200, 200, 500, 200, 300, 300, 200]
    assert rotations(out) == [90, 0, 0, 0, 0, 270, 0]
    assert [int(float(p["/MediaBox"][3])) for p in page_objects_of(out)][2] == 600

    # Page 2 of A is gone: its bookmark goes, "Two" keeps its place at its
    # first surviving child's page; the rest point at the first copy of their
    # page. B's bookmarks come under a bookmark named after it.
    assert outline(out) == [("One", 2, []), ("Two", 7, [("Two.a", 7, []), ("Two.b", 1, [])]), ("B", 5, [("B1", 5, [])])]
    # Links: 4→3 lands on the first copy of 3; 3→2 is gone from both copies;
    # the named link 1→4 became a link to its page.
    assert links(out) == [[], [7], [], [], [], [], [1]]
    root_names = info_names(out)
    assert root_names == {"last": 7}

    # Labels follow their pages; the blank page is numbered by its place.
    labels = json.loads(os.popen(f"qpdf --json --json-key=pagelabels '{out}'").read())["pagelabels"]
    assert [(l["index"], l["label"].get("/S"), l["label"].get("/St")) for l in labels] == [
        (0, "/D", 1), (1, "/r", 1), (2, "/D", 3), (3, "/D", 1), (4, "/D", 5), (6, "/D", 2)]

    # The repeated page with a form field has a field of its own.
    form = json.loads(os.popen(f"qpdf --json --json-key=acroform '{out}'").read())["acroform"]["fields"]
    assert sorted((f["fullname"], f["pageposfrom1"]) for f in form) == [("name", 5), ("name+1", 6)]
    assert len({f["annotation"]["object"] for f in form}) == 2


def page_objects_of(path):
    j = info(path)
    objs = j["qpdf"][1]
    return [objs["obj:" + p["object"]]["value"] for p in j["pages"]]


def info_names(path):
    """The named destinations of the file: name -> page position from 1."""
    j = info(path)
    objs = j["qpdf"][1]
    pos = {p["object"]: k + 1 for k, p in enumerate(j["pages"])}
    root = objs["obj:" + objs["trailer"]["value"]["/Root"]]["value"]
    names = root.get("/Names", {})
    names = objs["obj:" + names]["value"] if isinstance(names, str) else names
    tree = names.get("/Dests")
    tree = objs["obj:" + tree]["value"] if isinstance(tree, str) else tree
    items = tree["/Names"]
    return {items[k][2:]: pos[items[k + 1][0]] for k in range(0, len(items), 2)}


@pytest.mark.parametrize("program, error", [
    ([], "the page program is empty: add a page"),
    ("", "the page program is empty: add a page"),
    ("pages 1-3", "couldn't read the page program: it must be a JSON array of pages"),
    ([page(0, 1), page(2, 1)], "item 2 of the page program names file 2, but 2 files were uploaded (counted from 0)"),
    ([page(0, 0)], "item 1 of the page program names page 0: pages are counted from 1"),
    ([page(0, 1), page(1, 3)], 'item 2 of the page program names page 3 of "B.pdf", which has 2 pages'),
    ([{"blank": "A4"}], 'item 1 of the page program asks for a blank page of unknown size "A4": '
                        "give [width, height] in points, each from 3 to 14400"),
    ([{"blank": [612, 0]}], "item 1 of the page program asks for a blank page of unknown size [612,0]: "
                            "give [width, height] in points, each from 3 to 14400"),
    ([page(0, 1, 45)], "item 1 of the page program turns its page by 45: use 0, 90, 180 or 270"),
    ([{"page": 1}], 'item 1 of the page program needs a file and a page as whole numbers: {"page":1}'),
    ([3], "item 1 of the page program is neither a page nor a blank page: 3"),
    (["ééééééééééééééééééééé"], 'item 1 of the page program is neither a page nor a blank page: "ééééééééééééééééééé\u2026'),
])
def test_bad_programs_are_refused_and_nothing_is_saved(server, program, error):
    before = server.out_files()
    r = server.upload("/api/organise", [("A.pdf", A), ("B.pdf", B)],
                      {"program": program if isinstance(program, str) else json.dumps(program)})
    assert r.status == 400 and r.json() == {"error": error}, r.body
    assert server.out_files() == before


def test_random_programs_leave_nothing_dangling(server):
    # Real files with bookmarks, links and forms, and the book, in random
    # orders with pages left out, repeated and turned.
    files = [("book.pdf", make_book(30)), ("tracemonkey.pdf", fixture_file("pdf", "tracemonkey.pdf")),
             ("forms.pdf", fixture_file("pdf", "Acroforms2.pdf")), ("A.pdf", A)]
    counts = [30, 14, 2, 4]
    rng = random.Random(7)
    for _ in range(4):
        program = []
        for f, n in enumerate(counts):
            kept = rng.sample(range(1, n + 1), max(1, n // 2))
            program += [page(f, p, rng.choice([0, 90, 180, 270])) for p in kept]
        program += rng.sample(program, 3)
        rng.shuffle(program)
        r = organise(server, program, files)
        assert r.status == 200, r.body
        out = r.json()["files"][0]
        assert len(widths(out)) == len(program)
        assert dangling(out) == []


def test_protected_input_opens_with_its_password_and_keeps_its_protection(server):
    # The second file is locked: its pages come in, and the result keeps its lock.
    locked = fixture_file("protected", "aes-256.pdf")
    r = server.upload("/api/organise", [("A.pdf", A), ("locked.pdf", locked)],
                      {"program": json.dumps([page(1, 1), page(0, 2)]), "passwords": json.dumps(["", "user-pw"])})
    assert r.status == 200, r.body
    out = r.json()["files"][0]
    assert r.json()["note"] == '2 pages saved \u00b7 the organised file keeps the protection of "locked.pdf"'
    assert len(info(out, "user-pw")["pages"]) == 2
