#!/usr/bin/env python3
"""Writes the PDFs of tests/fixtures/pages, kept in the repository:
    python3 tests/api/make_page_fixtures.py

book.pdf: 12 pages of book size. A title page and a contents page come before
the first chapter; chapters on pages 3, 7 and 9 with sections below them, and
an Afterword on page 11; a second bookmark on chapter 2's page, one that
leads nowhere, and a title with characters no file system takes.
fronts.pdf, backs.pdf: a one-sided scan of a 10-page document: the fronts
(pages 1, 3, 5, 7, 9) and the backs scanned last page first (10, 8, 6, 4, 2).
Each page shows its number and is 100 + 10 × its number points wide, so that
tests can read the order back from the page sizes.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pdfgen import Doc  # noqa: E402

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "pages")


def pages_doc(numbers, width_of, outline=None):
    """A document whose pages show the given numbers; outline: [(title, page index or None, kids)]."""
    d = Doc()
    font = d.add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>")
    pages_num = d.add(b"")
    nums = []
    for n in numbers:
        content = d.stream(b"BT /F1 36 Tf 40 300 Td (Page %d) Tj ET" % n)
        nums.append(d.add(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 %d 792] /Contents %d 0 R "
                          b"/Resources << /Font << /F1 %d 0 R >> >> >>" % (pages_num, width_of(n), content, font)))
    d.set(pages_num, b"<< /Type /Pages /Count %d /Kids [%s] >>" % (len(nums), b" ".join(b"%d 0 R" % p for p in nums)))
    cat = b"/Type /Catalog /Pages %d 0 R" % pages_num
    if outline:
        root = d.add(b"")

        def build(entries, parent):
            made = [d.add(b"") for _ in entries]
            for k, (title, page, kids) in enumerate(entries):
                body = b"<< /Title (%s) /Parent %d 0 R" % (title.encode(), parent)
                if page is not None:
                    body += b" /Dest [%d 0 R /XYZ 0 792 0]" % nums[page]
                sub = build(kids, made[k])
                if sub:
                    body += b" /First %d 0 R /Last %d 0 R /Count %d" % (sub[0], sub[-1], len(sub))
                if k:
                    body += b" /Prev %d 0 R" % made[k - 1]
                if k + 1 < len(made):
                    body += b" /Next %d 0 R" % made[k + 1]
                d.set(made[k], body + b" >>")
            return made

        top = build(outline, root)
        d.set(root, b"<< /Type /Outlines /First %d 0 R /Last %d 0 R /Count %d >>" % (top[0], top[-1], len(top)))
        cat += b" /Outlines %d 0 R" % root
    return d.bytes(d.add(b"<< %s >>" % cat))


def main():
    os.makedirs(OUT, exist_ok=True)
    book = pages_doc(range(1, 13), lambda n: 612, [
        ("Chapter 1: The Pond", 2, [("1.1 Morning", 2, []), ("1.2 Evening", 4, [])]),
        ("Chapter 2: Winter", 6, [("2.1 Ice", 6, [])]),
        ("Part 2: What/Why?", 6, []),
        ("Nowhere", None, []),
        ("Chapter 3: Spring", 8, [("3.1 Thaw", 8, []), ("3.2 Birds", 9, [])]),
        ("Afterword", 10, []),
    ])
    write("book.pdf", book)
    write("fronts.pdf", pages_doc([1, 3, 5, 7, 9], lambda n: 100 + 10 * n))
    write("backs.pdf", pages_doc([10, 8, 6, 4, 2], lambda n: 100 + 10 * n))


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
