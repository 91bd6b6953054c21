"""PDFs made of images for the image tests of Compress, and ways to look at them.

An image is a dict: data (stream bytes as stored), w, h, cs (colour space
text), bpc, filter (b"/DCTDecode", b"/FlateDecode", ... or None), extra (more
dictionary entries), smask (another image dict or None), and how it is drawn:
size (width, height) in points.
"""
import math
import os
import subprocess
import tempfile
import zlib

from pdfgen import Doc


def jpeg_facts(data):
    """(width, height, components) from a JPEG's frame header."""
    i = 2
    while i < len(data):
        marker, length = data[i + 1], int.from_bytes(data[i + 2:i + 4], "big")
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            h, w = int.from_bytes(data[i + 5:i + 7], "big"), int.from_bytes(data[i + 7:i + 9], "big")
            return w, h, data[i + 9]
        i += 2 + length
    raise ValueError("no frame header")


def jpeg_image(data, size, decode=None):
    w, h, n = jpeg_facts(data)
    cs = {1: b"/DeviceGray", 3: b"/DeviceRGB", 4: b"/DeviceCMYK"}[n]
    extra = b"/Decode [%s]" % decode if decode else b""
    return dict(data=data, w=w, h=h, cs=cs, bpc=8, filter=b"/DCTDecode", extra=extra, size=size)


def raw_image(samples, w, h, cs=b"/DeviceRGB", bpc=8, size=(72, 72), smask=None):
    """Flate-compressed samples (rows padded to whole bytes)."""
    return dict(data=zlib.compress(samples), w=w, h=h, cs=cs, bpc=bpc, filter=b"/FlateDecode", extra=b"",
                size=size, smask=smask)


def image_pdf(pages, outline=False, link=False, field=False):
    """pages: list of lists of images; each page shows a line of text and its
    images side by side. outline: one bookmark per page; link: page 1 links to
    the last page; field: a filled-in text field on page 1."""
    d = Doc()
    font = d.add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    pages_num = d.add(b"")

    def add_image(img):
        parts = [b"/Type /XObject /Subtype /Image /Width %d /Height %d /BitsPerComponent %d"
                 % (img["w"], img["h"], img["bpc"])]
        if img.get("cs"):
            parts.append(b"/ColorSpace " + img["cs"])
        if img.get("filter"):
            parts.append(b"/Filter " + img["filter"])
        if img.get("extra"):
            parts.append(img["extra"])
        if img.get("smask"):
            parts.append(b"/SMask %d 0 R" % add_image(img["smask"]))
        return d.stream(img["data"], b" ".join(parts), raw=True)

    page_nums = []
    for i, imgs in enumerate(pages, 1):
        xo, draw, x = [], [], 20
        for k, img in enumerate(imgs):
            num = add_image(img)
            xo.append(b"/Im%d %d 0 R" % (k, num))
            w, h = img["size"]
            draw.append(b"q %g 0 0 %g %d 60 cm /Im%d Do Q" % (w, h, x, k))
            x += math.ceil(w) + 10
        width = max(x + 10, 300)
        height = max([img["size"][1] for img in imgs] + [0]) + 100
        content = d.stream(b"BT /F1 18 Tf 20 20 Td (Page %d of the album) Tj ET " % i + b" ".join(draw))
        page_nums.append(d.add(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 %d %d] /Contents %d 0 R "
                               b"/Resources << /Font << /F1 %d 0 R >> /XObject << %s >> >> >>"
                               % (pages_num, width, height, content, font, b" ".join(xo))))
    d.set(pages_num, b"<< /Type /Pages /Count %d /Kids [%s] >>" % (len(pages), b" ".join(b"%d 0 R" % p for p in page_nums)))
    cat = [b"/Type /Catalog /Pages %d 0 R" % pages_num]
    annots = []
    if link:
        annots.append(d.add(b"<< /Type /Annot /Subtype /Link /Rect [0 0 100 40] /Border [0 0 0] /Dest [%d 0 R /Fit] >>"
                            % page_nums[-1]))
    if field:
        widget = d.add(b"<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (filled) /Rect [120 10 250 30] /P %d 0 R >>"
                       % page_nums[0])
        annots.append(widget)
        cat.append(b"/AcroForm << /Fields [%d 0 R] /NeedAppearances true >>" % widget)
    if annots:
        d.set(page_nums[0], d.objs[page_nums[0] - 1][:-2] + b" /Annots [%s] >>" % b" ".join(b"%d 0 R" % a for a in annots))
    if outline:
        root = d.add(b"")
        items = [d.add(b"") for _ in page_nums]
        for k, num in enumerate(items):
            body = b"<< /Title (Photo %d) /Parent %d 0 R /Dest [%d 0 R /Fit]" % (k + 1, root, page_nums[k])
            if k:
                body += b" /Prev %d 0 R" % items[k - 1]
            if k + 1 < len(items):
                body += b" /Next %d 0 R" % items[k + 1]
            d.set(num, body + b" >>")
        d.set(root, b"<< /Type /Outlines /First %d 0 R /Last %d 0 R /Count %d >>" % (items[0], items[-1], len(items)))
        cat.append(b"/Outlines %d 0 R" % root)
    return d.bytes(d.add(b"<< %s >>" % b" ".join(cat)))


def images_of(path):
    """pdfimages -list rows: dicts of page, type, width, height, color, comp, bpc, enc, xppi, yppi, size."""
    out = subprocess.run(["pdfimages", "-list", path], capture_output=True, text=True, check=True).stdout.splitlines()
    head = out[0].split()
    rows = []
    for line in out[2:]:
        v = line.split()
        rows.append(dict(zip(head, v)))
    return rows


def render(path, dpi=72, page=1):
    """(width, height, RGB bytes) of one page rendered by pdftoppm."""
    with tempfile.TemporaryDirectory() as tmp:
        base = os.path.join(tmp, "p")
        subprocess.run(["pdftoppm", "-r", str(dpi), "-f", str(page), "-l", str(page), "-singlefile", path, base],
                       check=True, capture_output=True)
        with open(base + ".ppm", "rb") as f:
            data = f.read()
    # P6\n<w> <h>\n255\n<data>
    parts = data.split(maxsplit=4)
    w, h = int(parts[1]), int(parts[2])
    return w, h, parts[4][-w * h * 3:]


def psnr(a, b):
    """Peak signal-to-noise ratio in dB between two renderings of the same size."""
    assert a[:2] == b[:2]
    x, y = a[2], b[2]
    se = sum((p - q) * (p - q) for p, q in zip(x, y))
    if se == 0:
        return float("inf")
    return 10 * math.log10(255 * 255 * len(x) / se)


def region_mean(img, x0, y0, x1, y1):
    """Mean (r, g, b) over a rectangle of a rendering, in pixels from the top left."""
    w, _, px = img
    sums, count = [0, 0, 0], 0
    for y in range(y0, y1):
        row = px[(y * w + x0) * 3:(y * w + x1) * 3]
        for c in range(3):
            sums[c] += sum(row[c::3])
        count += x1 - x0
    return tuple(s / count for s in sums)
