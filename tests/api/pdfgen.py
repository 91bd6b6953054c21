"""Small PDFs written byte by byte for the PDF tool tests.

make_pdf(n, ...) gives a document of n pages; page i shows "P<i>" and its
width is `width` points, so tests can tell inputs apart after a merge;
make_book() gives a 250-page document of book size.
"""
import functools
import zlib


class Doc:
    def __init__(self):
        self.objs = []

    def add(self, body):
        self.objs.append(body)
        return len(self.objs)

    def set(self, num, body):
        self.objs[num - 1] = body

    def stream(self, data, extra=b"", raw=False):
        d = data if raw else zlib.compress(data)
        filt = b"" if raw else b" /Filter /FlateDecode"
        return self.add(b"<< /Length %d%s %s >>\nstream\n" % (len(d), filt, extra) + d + b"\nendstream")

    def bytes(self, root, info=None):
        out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
        offs = []
        for i, body in enumerate(self.objs, 1):
            offs.append(len(out))
            out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
        xref = len(out)
        out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(self.objs) + 1)
        for o in offs:
            out += b"%010d 00000 n \n" % o
        out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(self.objs) + 1, root, xref)
        return bytes(out)


def make_pdf(n, width=300, rotate=None, outline=None, named_link=False, bad_attachment=False,
             bad_struct=False, images=None, form=False, links=None, labels=None):
    """rotate: {page: angle}; outline: [(title, page, [(title, page), ...])];
    named_link: page 1 links to the last page through a named destination;
    links: {page: target page}, a link on the page to the target;
    labels: the /Nums array of the page labels, as PDF text;
    images: list of byte strings, image k drawn on page k+1 from one shared resource dictionary."""
    d = Doc()
    font = d.add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    xobjs = {}
    for k, data in enumerate(images or []):
        xobjs[k] = d.stream(data, b"/Type /XObject /Subtype /Image /Width 64 /Height %d /ColorSpace /DeviceGray /BitsPerComponent 8"
                            % (len(data) // 64))
    res = b"<< /Font << /F1 %d 0 R >> /XObject << %s >> >>" % (
        font, b" ".join(b"/Im%d %d 0 R" % (k, o) for k, o in xobjs.items()))
    shared_res = d.add(res)
    pages_num = d.add(b"")
    page_nums = []
    for i in range(1, n + 1):
        draw = b"/Im%d Do" % (i - 1) if (i - 1) in xobjs else b""
        content = d.stream(b"BT /F1 24 Tf 20 40 Td (P%d) Tj ET q 64 0 0 64 0 0 cm %s Q" % (i, draw))
        extra = b""
        if rotate and i in rotate:
            extra += b" /Rotate %d" % rotate[i]
        if bad_struct:
            extra += b" /StructParents %d" % (i - 1)
        page_nums.append(d.add(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 %d 400] /Contents %d 0 R /Resources %d 0 R%s >>"
                               % (pages_num, width, content, shared_res, extra)))
    d.set(pages_num, b"<< /Type /Pages /Count %d /Kids [%s] >>" % (n, b" ".join(b"%d 0 R" % p for p in page_nums)))
    cat = [b"/Type /Catalog /Pages %d 0 R" % pages_num]
    for page, target in (links or {}).items():
        link = d.add(b"<< /Type /Annot /Subtype /Link /Rect [0 100 50 150] /Border [0 0 0] /Dest [%d 0 R /Fit] >>"
                     % page_nums[target - 1])
        d.set(page_nums[page - 1], d.objs[page_nums[page - 1] - 1][:-2] + b" /Annots [%d 0 R] >>" % link)
    if labels:
        cat.append(b"/PageLabels << /Nums [%s] >>" % labels.encode())
    names = []
    if named_link:
        d.set(page_nums[0], d.objs[page_nums[0] - 1][:-2] + b" /Annots [%d 0 R] >>" % (len(d.objs) + 1))
        d.add(b"<< /Type /Annot /Subtype /Link /Rect [0 0 100 100] /Border [0 0 0] /Dest (last) >>")
        names.append(b"/Dests << /Names [(last) [%d 0 R /Fit]] >>" % page_nums[-1])
    if bad_attachment:
        ef = d.stream(b"not flate at all", b"/Type /EmbeddedFile", raw=True)
        # Claims Flate but holds plain bytes: qpdf can't decode it.
        d.set(ef, d.objs[ef - 1].replace(b"/Length", b"/Filter /FlateDecode /Length", 1))
        filespec = d.add(b"<< /Type /Filespec /F (a.txt) /EF << /F %d 0 R >> >>" % ef)
        names.append(b"/EmbeddedFiles << /Names [(a.txt) %d 0 R] >>" % filespec)
    if form:
        widget = d.add(b"<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (filled) /Rect [10 10 150 30] /P %d 0 R >>"
                       % page_nums[0])
        d.set(page_nums[0], d.objs[page_nums[0] - 1][:-2] + b" /Annots [%d 0 R] >>" % widget)
        cat.append(b"/AcroForm << /Fields [%d 0 R] /NeedAppearances true >>" % widget)
    if names:
        cat.append(b"/Names << %s >>" % b" ".join(names))
    if bad_struct:
        broken = d.stream(b"junk", raw=True)
        d.set(broken, d.objs[broken - 1].replace(b"/Length", b"/Filter /FlateDecode /Length", 1))
        cat.append(b"/StructTreeRoot << /Type /StructTreeRoot /K %d 0 R >> /MarkInfo << /Marked true >>" % broken)
    if outline:
        root = d.add(b"")
        items = []

        def build(entries, parent):
            made = []
            for entry in entries:
                title, page, kids = entry if len(entry) == 3 else (*entry, [])
                num = d.add(b"")
                made.append(num)
                body = b"<< /Title (%s) /Parent %d 0 R /Dest [%d 0 R /Fit]" % (title.encode(), parent, page_nums[page - 1])
                sub = build(kids, num)
                if sub:
                    body += b" /First %d 0 R /Last %d 0 R /Count %d" % (sub[0], sub[-1], len(sub))
                items.append((num, body))
            for k, num in enumerate(made):
                body = dict(items)[num]
                if k > 0:
                    body += b" /Prev %d 0 R" % made[k - 1]
                if k + 1 < len(made):
                    body += b" /Next %d 0 R" % made[k + 1]
                d.set(num, body + b" >>")
            return made

        top = build(outline, root)
        d.set(root, b"<< /Type /Outlines /First %d 0 R /Last %d 0 R /Count %d >>" % (top[0], top[-1], len(top)))
        cat.append(b"/Outlines %d 0 R" % root)
    catalog = d.add(b"<< %s >>" % b" ".join(cat))
    return d.bytes(catalog)


def make_png(width=8, height=8, rgba=(200, 30, 30, 255)):
    """An RGBA PNG of one colour."""
    import struct

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    row = b"\0" + bytes(rgba) * width
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b""))


@functools.lru_cache(maxsize=2)
def make_book(pages=250, seed=1):
    """A deterministic book of about 3 MB: each page a column of text in two
    standard fonts, a rule, an incompressible 8 KB picture and a link to the
    next page, with a bookmark every ten pages. It stands in wherever a test or
    benchmark needs a big real-sized document rather than particular content."""
    import random
    rng = random.Random(seed)
    words = [b"pond", b"woods", b"winter", b"house", b"beans", b"reading", b"sounds", b"solitude", b"visitors",
             b"economy", b"higher", b"laws", b"brute", b"neighbors", b"spring", b"conclusion", b"the", b"of", b"and"]
    d = Doc()
    serif = d.add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>")
    sans = d.add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>")
    pages_num = d.add(b"")
    page_nums = [d.add(b"") for _ in range(pages)]
    for i, num in enumerate(page_nums, 1):
        lines = [b"BT /F2 14 Tf 72 740 Td (Chapter %d, page %d) Tj ET 72 730 m 540 730 l S" % ((i - 1) // 10 + 1, i)]
        for k in range(40):
            line = b" ".join(rng.choices(words, k=12))
            lines.append(b"BT /F1 11 Tf 72 %d Td (%s) Tj ET" % (712 - 14 * k, line))
        lines.append(b"q 96 0 0 48 444 40 cm /Im0 Do Q")
        content = d.stream(b"\n".join(lines))
        picture = d.stream(rng.randbytes(128 * 64), b"/Type /XObject /Subtype /Image /Width 128 /Height 64 "
                           b"/ColorSpace /DeviceGray /BitsPerComponent 8", raw=True)
        res = b"<< /Font << /F1 %d 0 R /F2 %d 0 R >> /XObject << /Im0 %d 0 R >> >>" % (serif, sans, picture)
        annots = b""
        if i < pages:
            link = d.add(b"<< /Type /Annot /Subtype /Link /Rect [444 40 540 88] /Border [0 0 0] /Dest [%d 0 R /Fit] >>"
                         % page_nums[i])
            annots = b" /Annots [%d 0 R]" % link
        d.set(num, b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Contents %d 0 R /Resources %s%s >>"
              % (pages_num, content, res, annots))
    d.set(pages_num, b"<< /Type /Pages /Count %d /Kids [%s] >>" % (pages, b" ".join(b"%d 0 R" % p for p in page_nums)))
    marks = list(range(0, pages, 10))
    root = d.add(b"")
    items = [d.add(b"") for _ in marks]
    for k, (item, first) in enumerate(zip(items, marks)):
        body = b"<< /Title (Chapter %d) /Parent %d 0 R /Dest [%d 0 R /Fit]" % (k + 1, root, page_nums[first])
        if k:
            body += b" /Prev %d 0 R" % items[k - 1]
        if k + 1 < len(items):
            body += b" /Next %d 0 R" % items[k + 1]
        d.set(item, body + b" >>")
    d.set(root, b"<< /Type /Outlines /First %d 0 R /Last %d 0 R /Count %d >>" % (items[0], items[-1], len(items)))
    return d.bytes(d.add(b"<< /Type /Catalog /Pages %d 0 R /Outlines %d 0 R >>" % (pages_num, root)))
