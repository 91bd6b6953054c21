#!/usr/bin/env python3
"""Writes the scanned pages of tests/fixtures/ocr: lines of known words drawn
at 300 dpi and stored the ways scans come (Flate grey, a skewed noisy JPEG,
1-bit CCITT Group 4, sideways under /Rotate 90, scaled and offset on its page,
next to a page with real text), pages the file can't give to read (text
drawn as filled shapes only, a JBIG2 picture, a turned and cropped page of
shapes) among ones it can, and truth.json with each word's box on the
shown page in points (x right, y down: pdftotext -bbox's frame). Needs
Debian's python3 (Pillow), fonts-dejavu-core and tiffcp (libtiff-tools);
the files are kept in the repository:
    /usr/bin/python3 tests/api/make_ocr_fixtures.py
"""
import io
import json
import os
import random
import subprocess
import sys
import tempfile
import zlib

from PIL import Image, ImageDraw, ImageFilter, ImageFont

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pdfgen import Doc  # noqa: E402

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "ocr")
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
DPI = 300

TEXT = {
    "clean": ["Invoice number 4711", "Delivered to Harbour Street", "Total amount due"],
    "skewed": ["Quarterly report summary", "Revenue grew steadily"],
    "fax": ["Facsimile transmission", "Please call tomorrow morning"],
    "sideways": ["Sideways scanned letter", "Kind regards from Lisbon"],
    "scaled": ["Receipt for coffee", "Thank you for visiting"],
    "withtext": ["Appendix with photographs"],
    "pictures": ["Many pages follow here"],
    "collage_top": ["Northern garden party", "Saturday afternoon"],
    "collage_bottom": ["Bring your umbrella"],
    "shapes": ["Letters drawn as shapes", "Nothing here is a picture"],
    "jbig2": ["Copied on the office machine"],
    "turned": ["Turned and cropped page"],
}


def render(lines, size_pt=14, margin_in=0.35, width_in=4.2):
    """Lines of text on white at 300 dpi; the picture and each word's pixel box."""
    font = ImageFont.truetype(FONT, int(size_pt * DPI / 72))
    step = int(size_pt * 1.8 * DPI / 72)
    m = int(margin_in * DPI)
    w, h = int(width_in * DPI), 2 * m + step * len(lines)
    img = Image.new("L", (w, h), 255)
    d = ImageDraw.Draw(img)
    words = []
    for i, line in enumerate(lines):
        x, y = m, m + i * step
        for word in line.split():
            # The box of the ink itself, descenders included.
            alone = Image.new("L", (w, h), 0)
            ImageDraw.Draw(alone).text((x, y), word, font=font, fill=255)
            l, t, r, b = alone.getbbox()
            d.text((x, y), word, font=font, fill=0)
            words.append({"text": word, "px": [l, t, r, b]})
            x += font.getlength(word + " ")
    return img, words


def points(px):
    return [round(v * 72 / DPI, 2) for v in px]


def image_obj(doc, data, w, h, colour, bpc, filt, parms=b""):
    return doc.add(b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace %s /BitsPerComponent %d"
                   b" /Filter %s %s /Length %d >>\nstream\n" % (w, h, colour, bpc, filt, parms, len(data))
                   + data + b"\nendstream")


def write(name, pages):
    """pages: (width_pt, height_pt, content bytes, {name: image object}, extra page keys)."""
    d = Doc()
    pages_num = d.add(b"")
    kids = []
    for build in pages:
        width, height, content, xobjs, extra = build(d)
        res = b"<< /XObject << %s >> /Font << /F1 %d 0 R >> >>" % (
            b" ".join(b"/%s %d 0 R" % (k.encode(), v) for k, v in xobjs.items()),
            d.add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"))
        c = d.stream(content)
        kids.append(d.add(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 %s %s] /Resources %s /Contents %d 0 R %s >>"
                          % (pages_num, fmt(width), fmt(height), res, c, extra)))
    d.set(pages_num, b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % k for k in kids), len(kids)))
    root = d.add(b"<< /Type /Catalog /Pages %d 0 R >>" % pages_num)
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(d.bytes(root))


def fmt(v):
    return ("%.2f" % v).rstrip("0").rstrip(".").encode()


def full_page(img, data, colour, bpc, filt, parms=b"", rotate=0):
    """A page the size of the picture at 300 dpi, the picture filling it."""
    w, h = img.size
    wp, hp = w * 72 / DPI, h * 72 / DPI

    def build(d):
        im = image_obj(d, data, w, h, colour, bpc, filt, parms)
        content = b"q %s 0 0 %s 0 0 cm /Im0 Do Q" % (fmt(wp), fmt(hp))
        return wp, hp, content, {"Im0": im}, b"/Rotate %d" % rotate if rotate else b""
    return build


def flate_grey(img):
    return zlib.compress(img.tobytes()), b"/DeviceGray", 8, b"/FlateDecode"


def g4_strip(img):
    """The Group 4 data of a 1-bit picture as one strip, and whether its
    coding has black as 1 (TIFF's min-is-black: fax runs code 0 as white)."""
    with tempfile.TemporaryDirectory() as tmp:
        src, dst = os.path.join(tmp, "a.tif"), os.path.join(tmp, "b.tif")
        img.convert("1").save(src)
        subprocess.run(["tiffcp", "-c", "g4", "-r", str(img.size[1] + 1), src, dst], check=True)
        t = Image.open(dst)
        off, count = t.tag_v2[273][0], t.tag_v2[279][0]
        black_is_1 = t.tag_v2[262] == 1
        with open(dst, "rb") as f:
            f.seek(off)
            return f.read(count), black_is_1


def shapes(img):
    """The dark pixels of a picture as filled rectangles in its pixel
    frame: each row's runs, a run extended down while the rows below repeat it."""
    w, h = img.size
    px = img.load()
    open_runs, rects = {}, []
    for y in range(h + 1):
        runs = set()
        x = 0
        while y < h and x < w:
            if px[x, y] < 128:
                x0 = x
                while x < w and px[x, y] < 128:
                    x += 1
                runs.add((x0, x))
            x += 1
        for run in [r for r in open_runs if r not in runs]:
            y0 = open_runs.pop(run)
            rects.append(b"%d %d %d %d re" % (run[0], y0, run[1] - run[0], y - y0))
        for run in runs:
            open_runs.setdefault(run, y)
    return b"\n".join(sorted(rects)) + b" f"


def jbig2_generic(img):
    """A 1-bit picture as an embedded JBIG2 stream: page information, one
    immediate lossless generic region coded with MMR (which is CCITT Group 4
    data); readers take the end of the data for the end of the page."""
    strip, black_is_1 = g4_strip(img)
    if black_is_1:
        # The region's 1 bits are its black pixels: the coding must see the ink as black runs.
        strip, _ = g4_strip(Image.eval(img.convert("L"), lambda v: 255 - v))
    # Without its end-of-block code, which some readers take for the next segment.
    bits = "".join(f"{b:08b}" for b in strip).rstrip("0")
    assert bits.endswith("000000000001" * 2)
    bits = bits[:-24]
    bits += "0" * (-len(bits) % 8)
    strip = bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))
    w, h = img.size

    def segment(number, kind, data):
        return (number.to_bytes(4, "big") + bytes([kind, 0, 1]) + len(data).to_bytes(4, "big") + data)
    page_info = w.to_bytes(4, "big") + h.to_bytes(4, "big") + (0).to_bytes(8, "big") + bytes([0, 0, 0])
    region = w.to_bytes(4, "big") + h.to_bytes(4, "big") + (0).to_bytes(8, "big") + bytes([0]) + bytes([1]) + strip
    return segment(0, 48, page_info) + segment(1, 39, region)


def main():
    os.makedirs(OUT, exist_ok=True)
    truth = {}
    rnd = random.Random(7)

    img, words = render(TEXT["clean"])
    data, cs, bpc, filt = flate_grey(img)
    write("clean.pdf", [full_page(img, data, cs, bpc, filt)])
    truth["clean.pdf"] = [{"page": 1, "words": [dict(w, box=points(w["px"])) for w in words]}]

    img, words = render(TEXT["skewed"])
    img = img.rotate(1.5, resample=Image.BICUBIC, expand=False, fillcolor=255).convert("RGB")
    px = img.load()
    for _ in range(img.size[0] * img.size[1] // 60):
        x, y = rnd.randrange(img.size[0]), rnd.randrange(img.size[1])
        v = rnd.choice((0, 90, 160))
        px[x, y] = (v, v, v)
    img = img.filter(ImageFilter.GaussianBlur(0.6))
    buf = io.BytesIO()
    img.save(buf, "JPEG", quality=60)
    write("skewed.pdf", [full_page(img, buf.getvalue(), b"/DeviceRGB", 8, b"/DCTDecode")])
    truth["skewed.pdf"] = [{"page": 1, "words": [{"text": w["text"]} for w in words]}]

    img, words = render(TEXT["fax"])
    strip, black = g4_strip(img)
    black_is_1 = b"true" if black else b"false"
    parms = b"/DecodeParms << /K -1 /Columns %d /Rows %d /BlackIs1 %s >>" % (img.size[0], img.size[1], black_is_1)
    write("fax.pdf", [full_page(img, strip, b"/DeviceGray", 1, b"/CCITTFaxDecode", parms)])
    truth["fax.pdf"] = [{"page": 1, "words": [dict(w, box=points(w["px"])) for w in words]}]

    # Stored a quarter turn to the left; /Rotate 90 turns the page right, so it shows upright.
    img, words = render(TEXT["sideways"])
    stored = img.transpose(Image.ROTATE_90)
    data, cs, bpc, filt = flate_grey(stored)
    write("sideways.pdf", [full_page(stored, data, cs, bpc, filt, rotate=90)])
    truth["sideways.pdf"] = [{"page": 1, "words": [dict(w, box=points(w["px"])) for w in words]}]

    # Drawn at 60 % on a larger page, 50 pt from the left and 80 pt from the top.
    img, words = render(TEXT["scaled"])
    w, h = img.size
    wp, hp = w * 72 / DPI * 0.6, h * 72 / DPI * 0.6
    page_w, page_h = 400, 300
    left, top = 50, 80
    data, cs, bpc, filt = flate_grey(img)

    def scaled(d):
        im = image_obj(d, data, w, h, cs, bpc, filt)
        content = b"q %s 0 0 %s %s %s cm /Im0 Do Q" % (fmt(wp), fmt(hp), fmt(left), fmt(page_h - top - hp))
        return page_w, page_h, content, {"Im0": im}, b""
    write("scaled.pdf", [scaled])
    truth["scaled.pdf"] = [{"page": 1, "words": [
        dict(w, box=[round(left + v * 72 / DPI * 0.6, 2) if i % 2 == 0 else round(top + v * 72 / DPI * 0.6, 2)
                     for i, v in enumerate(w["px"])]) for w in words]}]

    # Two pictures on one page: the first stored a quarter turn clockwise
    # and turned back by the CTM, the second drawn as it is.
    top, top_words = render(TEXT["collage_top"])
    bottom, bottom_words = render(TEXT["collage_bottom"])
    k = 0.5 * 72 / DPI
    page_h = 420
    stored = top.transpose(Image.ROTATE_270)
    W, H = top.size[0] * k, top.size[1] * k
    L, B = 30, 250
    W2, H2 = bottom.size[0] * k, bottom.size[1] * k
    L2, B2 = 60, 60
    top_data, bottom_data = flate_grey(stored)[0], flate_grey(bottom)[0]

    def collage(d):
        a = image_obj(d, top_data, stored.size[0], stored.size[1], b"/DeviceGray", 8, b"/FlateDecode")
        b = image_obj(d, bottom_data, bottom.size[0], bottom.size[1], b"/DeviceGray", 8, b"/FlateDecode")
        content = (b"q 0 %s %s 0 %s %s cm /Im0 Do Q q %s 0 0 %s %s %s cm /Im1 Do Q"
                   % (fmt(H), fmt(-W), fmt(L + W), fmt(B), fmt(W2), fmt(H2), fmt(L2), fmt(B2)))
        return 400, page_h, content, {"Im0": a, "Im1": b}, b""
    write("collage.pdf", [collage])

    def placed(words, left, bottom_pt, height):
        return [dict(w, box=[round(left + v * k, 2) if i % 2 == 0 else round(page_h - bottom_pt - height + v * k, 2)
                             for i, v in enumerate(w["px"])]) for w in words]
    truth["collage.pdf"] = [{"page": 1, "words": placed(top_words, L, B, H) + placed(bottom_words, L2, B2, H2)}]

    # A page with real text, then a scanned one.
    img, words = render(TEXT["withtext"])
    data, cs, bpc, filt = flate_grey(img)

    def texted(d):
        return 300, 200, b"BT /F1 14 Tf 40 120 Td (Typed introduction page) Tj ET", {}, b""
    write("withtext.pdf", [texted, full_page(img, data, cs, bpc, filt)])
    truth["withtext.pdf"] = [{"page": 2, "words": [dict(w, box=points(w["px"])) for w in words]}]

    # Faults: a picture whose data is not Flate data, and one far past the pixel limit.
    def damaged(d):
        junk = bytes(rnd.randrange(256) for _ in range(4000))
        im = image_obj(d, junk, 800, 600, b"/DeviceGray", 8, b"/FlateDecode")
        return 192, 144, b"q 192 0 0 144 0 0 cm /Im0 Do Q", {"Im0": im}, b""
    write("damaged.pdf", [damaged])

    def huge(d):
        im = image_obj(d, zlib.compress(b"\xff" * 1000), 20000, 20000, b"/DeviceGray", 8, b"/FlateDecode")
        return 200, 200, b"q 200 0 0 200 0 0 cm /Im0 Do Q", {"Im0": im}, b""
    write("huge.pdf", [huge])

    # Pages to draw among pages that are not: a scan, text drawn as shapes,
    # a JBIG2 picture, typed text, a blank page, and turned pages of shapes.
    clean, _ = render(TEXT["clean"])
    data, cs, bpc, filt = flate_grey(clean)
    k = 72 / DPI
    img, shape_words = render(TEXT["shapes"])
    shape_ops = shapes(img)

    def shaped(d):
        height = img.size[1] * k
        return img.size[0] * k, height, b"q %s 0 0 %s 0 %s cm\n" % (fmt(k), fmt(-k), fmt(height)) + shape_ops + b"\nQ", {}, b""
    jb, jb_words = render(TEXT["jbig2"])
    jb_data = jbig2_generic(jb)

    def jbig2(d):
        w, h = jb.size
        im = image_obj(d, jb_data, w, h, b"/DeviceGray", 1, b"/JBIG2Decode")
        return w * k, h * k, b"q %s 0 0 %s 0 0 cm /Im0 Do Q" % (fmt(w * k), fmt(h * k)), {"Im0": im}, b""

    def typed(d):
        return 300, 200, b"BT /F1 14 Tf 40 120 Td (Typed introduction page) Tj ET", {}, b""

    def blank(d):
        return 300, 200, b"", {}, b""
    # Shapes shown upright by /Rotate 90, 180 and 270, each in a crop box off
    # the origin and inside a larger media box, with a mark outside the crop box.
    tu, tu_words = render(TEXT["turned"])
    tu_ops = shapes(tu)
    cx, cy, left, top, margin = 40, 60, 12, 20, 50
    sw, sh = tu.size[0] * k + 2 * left, tu.size[1] * k + 2 * top  # the shown crop box

    def turned_page(rotate):
        cw, ch = (sh, sw) if rotate in (90, 270) else (sw, sh)  # the crop box on the page
        mw, mh = cx + cw + margin, cy + ch + margin

        def user(sx, sy):
            """A point of the shown crop box (x right, y down) on the page."""
            return {90: (cx + sy, cy + sx), 180: (cx + cw - sx, cy + sy), 270: (cx + cw - sy, cy + ch - sx)}[rotate]

        def bbox_frame(ux, uy):
            """A point of the page where pdftotext -bbox puts it: the media box turned."""
            return {90: (uy, ux), 180: (mw - ux, uy), 270: (mh - uy, mw - ux)}[rotate]

        # The shapes' pixels (px, py) lie at (left + k px, top + k py) on the shown crop box.
        ox, oy = user(left, top)
        ax, ay = user(left + k, top)
        bx, by = user(left, top + k)
        matrix = (ax - ox, ay - oy, bx - ox, by - oy, ox, oy)

        def build(d):
            content = (b"q %s %s %s %s %s %s cm\n" % tuple(fmt(v) for v in matrix) + tu_ops +
                       b"\nQ\n0 0 30 30 re f")
            return mw, mh, content, {}, b"/Rotate %d /CropBox [%d %d %s %s]" % (
                rotate, cx, cy, fmt(cx + cw), fmt(cy + ch))

        def box(px):
            corners = [bbox_frame(*user(left + k * x, top + k * y)) for x in (px[0], px[2]) for y in (px[1], px[3])]
            xs, ys = [c[0] for c in corners], [c[1] for c in corners]
            return [round(min(xs), 2), round(min(ys), 2), round(max(xs), 2), round(max(ys), 2)]
        return build, [dict(w, box=box(w["px"])) for w in tu_words]
    turned = {r: turned_page(r) for r in (90, 180, 270)}
    write("drawn.pdf", [full_page(clean, data, cs, bpc, filt), shaped, jbig2, typed, blank] +
          [turned[r][0] for r in (90, 180, 270)])
    truth["drawn.pdf"] = [
        {"page": 2, "words": [dict(w, box=points(w["px"])) for w in shape_words]},
        {"page": 3, "words": [dict(w, box=points(w["px"])) for w in jb_words]},
    ] + [{"page": 6 + i, "words": turned[r][1]} for i, r in enumerate((90, 180, 270))]

    # For Images to PDF: the same kind of page as a PNG.
    img, words = render(TEXT["pictures"])
    img.save(os.path.join(OUT, "page.png"), dpi=(DPI, DPI))
    truth["page.png"] = [{"page": 1, "words": [{"text": w["text"]} for w in words]}]

    for pages in truth.values():
        for p in pages:
            for w in p["words"]:
                w.pop("px", None)
    with open(os.path.join(OUT, "truth.json"), "w") as f:
        json.dump(truth, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
