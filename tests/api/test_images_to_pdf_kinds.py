"""Images to PDF on each kind of picture (tests/fixtures/image-kinds, made by
make_image_fixtures.py): every TIFF page, fax pages as their own CCITT data,
lean grey and palette pages, page sizes from the stated resolution, HEIC and
AVIF, the pixels as the page renders them, and cut or damaged files refused
by name with nothing saved."""
import os
import re
import subprocess
import tempfile

import pytest
from PIL import Image, ImageChops, ImageStat

from conftest import fixture_file
from imagepdf import images_of

# Debian's python3 (which the tests run with) has Pillow: it decodes the
# sources the pages are compared with.


def kind(name):
    return fixture_file("image-kinds", name)


def convert(server, names, fields=None):
    r = server.upload("/api/images-to-pdf", [(n, kind(n) if os.path.exists(kind(n)) else fixture_file("images", n))
                                             for n in names], fields)
    assert r.status == 200, r.body
    pdf = r.json()["files"][0]
    check = subprocess.run(["qpdf", "--check", pdf], capture_output=True, text=True)
    assert check.returncode == 0, check.stdout + check.stderr
    return pdf, r.json()["note"]


def page_sizes(pdf):
    out = subprocess.run(["pdfinfo", "-f", "1", "-l", "1000", pdf], capture_output=True, text=True, check=True).stdout
    return [(float(w), float(h)) for w, h in re.findall(r"Page\s+\d+ size:\s+([\d.]+) x ([\d.]+) pts", out)]


@pytest.mark.parametrize("name,message", [
    ("cut.jpg", "couldn't read \"cut.jpg\": the file ends before its picture does"),
    ("cut-progressive.jpg", "couldn't read \"cut-progressive.jpg\": the file ends before its picture does"),
    ("cut.png", "couldn't read \"cut.png\": the file ends before its picture does"),
    ("cut-lossy.webp", "couldn't read \"cut-lossy.webp\": the file ends before its picture does"),
    ("cut-lossless.webp", "couldn't read \"cut-lossless.webp\": the file ends before its picture does"),
    ("cut-page2.tif", "couldn't read \"cut-page2.tif\": page 2: "),
    ("huge-page2.tif", "\"huge-page2.tif\" page 2 is 20001×10000 pixels, which is too large. "
                       "Resize it below 200 megapixels"),
    ("no-primary.heic", "\"no-primary.heic\" isn't a readable image"),
    ("sequence-only.avif", "\"sequence-only.avif\" isn't a readable image"),
])
def test_cut_and_damaged_files_are_refused_by_name(server, name, message):
    before = server.out_files()
    r = server.upload("/api/images-to-pdf", [("first.png", kind("grey.png")), (name, kind(name))])
    assert r.status == 400, r.body
    assert r.json()["error"].startswith(message), r.json()["error"]
    assert server.out_files() == before
    assert server.work_folders() == []


A4 = (595.28, 841.89)


@pytest.mark.parametrize("name,sizes,images", [
    # 100 dpi: 80×60, 80×120 and 200×100 pixels; colour, grey, bilevel.
    ("three-pages.tif", [(57.6, 43.2), (57.6, 86.4), (144, 72)], [("rgb", 8), ("gray", 8), ("gray", 1)]),
    ("g4-letter.tif", [(612, 792)], [("gray", 1, "ccitt")]),
    ("g4-strips.tif", [(216, 144)], [("gray", 1)]),
    # 1728×1143 fax pixels at 204×98 dpi: an A4-like page, not a 1.5:1 landscape.
    ("fax-204x98.tif", [(609.88, 839.76)] * 2, [("gray", 1, "ccitt")] * 2),
    ("fax-lsb.tif", [(144, 108)], [("gray", 1, "ccitt")]),
    ("a4-300dpi.png", [A4], [("gray", 1)]),
    # No resolution stated: 96 dpi.
    ("grey.png", [(72, 48)], [("gray", 8)]),
    ("grey-rgb.png", [(72, 48)], [("gray", 8)]),
    ("sixteen.png", [(72, 48)], [("index", 4)]),
    ("lossless.webp", [(72, 48)], [("index", 2)]),
    ("lossy.webp", [(72, 48)], [("rgb", 8, "jpeg")]),
    # Stored 96×64 on its side: upright, by its rotation box or by its EXIF alone.
    ("orient6.heic", [(48, 72)], [("icc", 8, "jpeg")]),
    ("orient6-exif-only.heic", [(48, 72)], [("rgb", 8, "jpeg")]),
    ("photo.avif", [(72, 48)], [("rgb", 8, "jpeg")]),
    ("sequence-with-still.avif", [(72, 48)], [("rgb", 8, "jpeg")]),
])
def test_pages_sizes_and_lean_images(server, name, sizes, images):
    pdf, _ = convert(server, [name])
    got = page_sizes(pdf)
    assert len(got) == len(sizes)
    for (w, h), (ww, wh) in zip(got, sizes):
        assert abs(w - ww) < 0.6 and abs(h - wh) < 0.6, (got, sizes)
    rows = [r for r in images_of(pdf) if r["type"] == "image"]
    assert [(r["color"], int(r["bpc"])) for r in rows] == [i[:2] for i in images]
    for r, want in zip(rows, images):
        if len(want) == 3:
            assert r["enc"] == want[2], r


def test_a_fax_page_on_a4_keeps_its_shape(server):
    pdf, _ = convert(server, ["fax-204x98.tif"], {"pageSize": "A4"})
    assert page_sizes(pdf) == [(595, 842)] * 2
    r = images_of(pdf)[0]
    # Drawn 0.92 of the page high (the picture is taller than A4), at its
    # physical proportions: 204 by 98 pixels to the inch.
    assert abs(float(r["x-ppi"]) / float(r["y-ppi"]) - 204 / 98) < 0.01, r


def strips(path):
    """The coded bytes of a TIFF's first page, strip after strip."""
    with Image.open(path) as im:
        offsets, counts = im.tag_v2[273], im.tag_v2[279]
    data = open(path, "rb").read()
    return b"".join(data[o:o + c] for o, c in zip(offsets, counts))


def raw_streams(pdf):
    """The raw (still encoded) data of every image on the pages, in order."""
    out = []
    with tempfile.TemporaryDirectory() as tmp:
        for r in images_of(pdf):
            if r["type"] != "image":
                continue
            dest = os.path.join(tmp, "s")
            subprocess.run(["qpdf", f"--show-object={r['object']}", "--raw-stream-data", pdf],
                           stdout=open(dest, "wb"), check=True)
            out.append(open(dest, "rb").read())
    return out


def test_group_4_and_fax_pages_are_the_files_own_data(server):
    pdf, _ = convert(server, ["g4-letter.tif", "fax-204x98.tif"])
    streams = raw_streams(pdf)
    assert streams[0] == strips(kind("g4-letter.tif"))
    assert streams[1] == strips(kind("fax-204x98.tif"))


def decoded(name):
    """The source's pages decoded as a viewer shows them: RGB over white."""
    path = kind(name) if os.path.exists(kind(name)) else fixture_file("images", name)
    if name.endswith((".heic", ".avif")):
        with tempfile.TemporaryDirectory() as tmp:
            png = os.path.join(tmp, "d.png")
            subprocess.run(["heif-convert", path, png], check=True, capture_output=True)
            frames = [Image.open(png)]
    else:
        im = Image.open(path)
        # Every page of a TIFF; a GIF's first frame only.
        count = getattr(im, "n_frames", 1) if name.endswith(".tif") else 1
        frames = []
        for i in range(count):
            im.seek(i)
            frames.append(im.copy())
    out = []
    for im in frames:
        if im.mode in ("RGBA", "LA", "P", "PA"):
            im = Image.alpha_composite(Image.new("RGBA", im.size, (255, 255, 255, 255)), im.convert("RGBA"))
        out.append(im.convert("RGB"))
    return out


def rendered(pdf, page, xdpi, ydpi, size):
    """A page as pdftoppm draws it, one pixel per picture pixel. Poppler
    smooths pictures drawn at less than four times their size, so the page is
    drawn at four times and each pixel's centre is taken."""
    w, h = size
    with tempfile.TemporaryDirectory() as tmp:
        base = os.path.join(tmp, "p")
        subprocess.run(["pdftoppm", "-rx", str(xdpi * 4), "-ry", str(ydpi * 4), "-f", str(page), "-l", str(page),
                        "-singlefile", "-png", pdf, base], check=True, capture_output=True)
        im = Image.open(base + ".png").convert("RGB")
    # Page sizes are written to four decimals: a rounding up may add a pixel.
    assert im.size[0] - 4 * w in (0, 1) and im.size[1] - 4 * h in (0, 1), (im.size, size)
    return im.crop((0, 0, 4 * w, 4 * h)).resize((w, h), Image.Resampling.NEAREST)


def mean_difference(a, b):
    assert a.size == b.size, (a.size, b.size)
    return sum(ImageStat.Stat(ImageChops.difference(a, b)).mean) / 3


@pytest.mark.parametrize("name,dpi,turn,limit", [
    ("grey-rgb.png", (96, 96), None, 0),
    ("sixteen.png", (96, 96), None, 0),
    ("three-pages.tif", (100, 100), None, 0),
    ("g4-strips.tif", (100, 100), None, 0),
    ("fax-204x98.tif", (204, 98), None, 0),
    ("fax-lsb.tif", (200, 200), None, 0),
    ("lossless.webp", (96, 96), None, 0),
    ("iss634.gif", (96, 96), None, 0),
    ("transparent.webp", (96, 96), None, 2.5),
    ("lossy.webp", (96, 96), None, 2.5),
    ("photo.avif", (96, 96), None, 2.5),
    ("orient6.heic", (96, 96), None, 2.5),
    # heif-convert shows the picture as stored; the page turns it by its EXIF.
    ("orient6-exif-only.heic", (96, 96), Image.Transpose.ROTATE_270, 2.5),
])
def test_pages_render_as_the_decoded_source(server, name, dpi, turn, limit):
    pdf, _ = convert(server, [name])
    sources = decoded(name)
    assert len(page_sizes(pdf)) == len(sources)
    for n, src in enumerate(sources, 1):
        if turn is not None:
            src = src.transpose(turn)
        assert mean_difference(rendered(pdf, n, *dpi, src.size), src) <= limit, (name, n)


def test_note_says_what_became_of_pages_frames_and_photos(server):
    pdf, note = convert(server, ["three-pages.tif", "iss634.gif", "orient6.heic", "sequence-with-still.avif"])
    assert len(page_sizes(pdf)) == 6
    assert note == ('4 image(s) → 1 PDF · 6 pages; only the first frame of "iss634.gif" and '
                    '"sequence-with-still.avif"; 2 pictures stored as JPEG')
