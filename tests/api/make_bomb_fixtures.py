#!/usr/bin/env python3
"""Writes the PDFs of tests/fixtures/inflating, kept in the repository:
    python3 tests/api/make_bomb_fixtures.py

inflating-content.pdf: one page whose content stream, deflated twice, is
15 KB and inflates to 2 GiB of drawing operators.
inflating-image.pdf: one page drawing a 40000 x 40000 grey image (1.6 GB of
pixels) whose data, deflated twice, is a few KB.
Both are valid PDFs. They live apart from tests/fixtures/broken, whose files
every server tool and the fuzzers take in whole.
"""
import os
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pdfgen import Doc  # noqa: E402

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "inflating")
MB = 1 << 20


def deflate_twice(chunk, total):
    """`chunk` repeated up to `total` bytes, deflated, then deflated again."""
    inner = zlib.compressobj(9)
    outer = zlib.compressobj(9)
    block = chunk * (MB // len(chunk))
    out = []
    written = 0
    while written < total:
        piece = block[: total - written]
        written += len(piece)
        out.append(outer.compress(inner.compress(piece)))
    out.append(outer.compress(inner.flush()))
    out.append(outer.flush())
    return b"".join(out)


def one_page(content, xobject=None):
    d = Doc()
    res = b"<< >>"
    if xobject:
        res = b"<< /XObject << /Im0 %d 0 R >> >>" % xobject(d)
    body = d.add(b"<< /Length %d /Filter [/FlateDecode /FlateDecode] >>\nstream\n" % len(content) + content + b"\nendstream")
    pages = d.add(b"")
    page = d.add(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 595 842] /Contents %d 0 R /Resources %s >>" % (pages, body, res))
    d.set(pages, b"<< /Type /Pages /Count 1 /Kids [%d 0 R] >>" % page)
    return d.bytes(d.add(b"<< /Type /Catalog /Pages %d 0 R >>" % pages))


def main():
    os.makedirs(OUT, exist_ok=True)
    ops = b"10 10 m 585 832 l 585 10 l h f\n"
    with open(os.path.join(OUT, "inflating-content.pdf"), "wb") as f:
        f.write(one_page(deflate_twice(ops, 2048 * MB)))

    side = 40000

    def image(d):
        data = deflate_twice(b"\x80", side * side)
        return d.add(b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray "
                     b"/BitsPerComponent 8 /Length %d /Filter [/FlateDecode /FlateDecode] >>\nstream\n"
                     % (side, side, len(data)) + data + b"\nendstream")

    draw = zlib.compress(b"q 595 0 0 842 0 0 cm /Im0 Do Q")
    with open(os.path.join(OUT, "inflating-image.pdf"), "wb") as f:
        f.write(one_page(zlib.compress(draw), image))


if __name__ == "__main__":
    main()
