"""Merge PDFs through the real server."""
import os

from conftest import server  # noqa: F401
from pdfgen import make_pdf
from pdfinfo import catalog, info, outline, page_objects, widths


def test_merge_order_bookmarks_links_and_note(server):
    a = make_pdf(2, width=200)
    b = make_pdf(3, width=300, outline=[("Intro", 1, [("Detail", 3)]), ("End", 2)], named_link=True)
    c = make_pdf(1, width=400)
    r = server.upload("/api/merge", [("A.pdf", a), ("Chapter 1.pdf", b), ("C.pdf", c)])
    assert r.status == 200, r.body
    j = r.json()
    assert j["note"] == "3 files merged"
    assert j["files"] == [os.path.join(server.out_dir, "A - merged.pdf")] and j["dir"] == server.out_dir
    out = j["files"][0]
    assert widths(out) == [200, 200, 300, 300, 300, 400]
    # One bookmark per input, titled after the user's file name, with the
    # input's own bookmarks below it pointing into the merged pages.
    assert outline(out) == [
        ("A", 1, []),
        ("Chapter 1", 3, [("Intro", 3, [("Detail", 5, [])]), ("End", 4, [])]),
        ("C", 6, []),
    ]
    # The link to a named destination of the second input lands on its last page.
    j = info(out)
    objs = j["qpdf"][1]
    page3 = objs["obj:" + j["pages"][2]["object"]]["value"]
    link = objs["obj:" + page3["/Annots"][0]]["value"]
    assert link["/Dest"][0] == j["pages"][4]["object"]

    # The same name again gets a counter; a repaired input adds its note.
    bad = make_pdf(1, bad_attachment=True)
    r = server.upload("/api/merge", [("A.pdf", a), ("B.pdf", bad), ("D.pdf", bad)])
    assert r.status == 200, r.body
    assert r.json()["files"] == [os.path.join(server.out_dir, "A - merged (2).pdf")]
    assert r.json()["note"] == ("3 files merged \u00b7 B.pdf: embedded attachments couldn't be carried over; "
                                "D.pdf: embedded attachments couldn't be carried over")


def test_merge_needs_two_files(server):
    before = server.out_files()
    r = server.upload("/api/merge", [("only.pdf", b"not even a pdf")])
    assert r.status == 400 and r.json() == {"error": "add at least two PDFs to merge"}
    assert server.out_files() == before


def test_merge_keeps_form_fields(server):
    r = server.upload("/api/merge", [("f1.pdf", make_pdf(1, form=True)), ("p.pdf", make_pdf(1)),
                                     ("f2.pdf", make_pdf(2, form=True))])
    assert r.status == 200, r.body
    out = r.json()["files"][0]
    root, objs = catalog(out)
    form = root["/AcroForm"]
    form = objs["obj:" + form]["value"] if isinstance(form, str) else form
    assert form["/NeedAppearances"] is True
    # Each input's field stays a field, with its widget on the right page.
    fields = [objs["obj:" + f]["value"] for f in form["/Fields"]]
    assert len(fields) == 2
    pages = page_objects(out)
    assert [len(p.get("/Annots", [])) for p in pages] == [1, 0, 1, 0]


def test_merge_reports_the_first_failing_file(server):
    # Files join the merge while later ones are still being checked: a file
    # that fails after good ones still stops the request with its own error.
    good = make_pdf(2)
    before = server.out_files()
    for files, error in [
        ([("a.pdf", good), ("b.pdf", good), ("bad.pdf", b"%PDF-1.4 not a pdf"), ("c.pdf", good)],
         '"bad.pdf" is damaged or uses features Pagevane can\'t process'),
        ([("a.pdf", good), ("x.pdf", b"junk"), ("y.pdf", b"more junk")], '"x.pdf" isn\'t a PDF'),
    ]:
        r = server.upload("/api/merge", files)
        assert r.status == 400, r.body
        assert r.json()["error"] == error, r.body
        assert server.out_files() == before
    assert server.work_folders() == []
