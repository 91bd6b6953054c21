"""Compress with the "images" option through the real server: images drawn
above the limit are resampled, everything else stays as it was."""
import os
import random
import re
import subprocess

import pytest

from conftest import fixture_file, server  # noqa: F401
from imagepdf import image_pdf, images_of, jpeg_image, psnr, raw_image, region_mean, render
from pdfgen import make_pdf
from pdfinfo import outline, page_objects


def read(path):
    with open(path, "rb") as f:
        return f.read()


def photos():
    """Two photos: 1200 x 1800 pixels drawn 3 x 4.5 inches (400 ppi) and
    1536 x 656 drawn 4 inches wide (384 ppi)."""
    return [jpeg_image(read(fixture_file("images", "Landscape_6.jpg")), (216, 324)),
            jpeg_image(read(fixture_file("images", "HMD_Nokia_8.3_5G-crop.jpg")), (288, 288 * 656 / 1536))]


def text_of(path):
    return subprocess.run(["pdftotext", "-layout", path, "-"], capture_output=True, text=True, check=True).stdout


def noisy_rgb(w, h, seed=1):
    """A smooth gradient with grain: many colours, as a photo has."""
    rnd = random.Random(seed)
    out = bytearray()
    for y in range(h):
        for x in range(w):
            g = rnd.randrange(-12, 13)
            out += bytes((max(0, min(255, 40 + x * 180 // w + g)), max(0, min(255, 200 - y * 150 // h + g)),
                          max(0, min(255, 90 + g))))
    return bytes(out)


@pytest.mark.parametrize("value, ppi", [("", None), ("keep", None), ("150", 150), ("100", 100), ("72", 72)])
def test_each_setting_on_photos_and_text(server, value, ppi):
    album = photos()
    photos_pdf = image_pdf([[album[0]], [album[1]]], outline=True, link=True, field=True)
    text = make_pdf(3, outline=[("One", 1, [("Inner", 2)]), ("Three", 3)])
    r = server.upload("/api/compress", [("album.pdf", photos_pdf), ("paper.pdf", text)], {"images": value})
    assert r.status == 200, r.body
    j = r.json()
    out_photos, out_text = j["files"]
    assert j["sizes"] == [[len(photos_pdf), os.path.getsize(out_photos)], [len(text), os.path.getsize(out_text)]]
    before = images_of(fixture_path(server, "album.pdf", photos_pdf))
    after = images_of(out_photos)
    assert len(after) == 2
    if ppi is None:
        assert [(a["width"], a["height"], a["enc"]) for a in after] == [(b["width"], b["height"], b["enc"]) for b in before]
        assert "ppi" not in j["note"]
    else:
        # Each image at the limit: 3 and 4 inches wide.
        assert [int(a["width"]) for a in after] == [3 * ppi, 4 * ppi]
        assert [a["enc"] for a in after] == ["jpeg", "jpeg"]
        assert re.fullmatch(r"\S+ [KM]B \u2192 \S+ [KM]B \(\d+%% smaller; 2 images at %d ppi\)" % ppi, j["note"]), j["note"]
        if ppi == 150:
            assert os.path.getsize(out_photos) * 2 <= len(photos_pdf)
        # The page still looks the same at a size that does not show the pixels.
        assert psnr(render(out_photos, 36), render(fixture_path(server, "album.pdf", photos_pdf), 36)) > 30
    # Text, bookmarks, links and form values are kept.
    assert text_of(out_text) == text_of(fixture_path(server, "paper.pdf", text))
    assert outline(out_text) == [("One", 1, [("Inner", 2, [])]), ("Three", 3, [])]
    assert outline(out_photos) == [("Photo 1", 1, []), ("Photo 2", 2, [])]
    assert text_of(out_photos) == text_of(fixture_path(server, "album.pdf", photos_pdf))
    assert len(page_objects(out_photos)[0]["/Annots"]) == 2
    fields = subprocess.run(["qpdf", "--json", "--json-key=acroform", out_photos], capture_output=True, text=True).stdout
    assert '"value": "u:filled"' in fields


def fixture_path(server, name, data):
    """The input written next to the server's output folder, for the tools that read paths."""
    path = os.path.join(os.path.dirname(server.out_dir), "in-" + name)
    with open(path, "wb") as f:
        f.write(data)
    return path


@pytest.mark.parametrize("value", ["300", "150ppi", "Keep", "0", "-72", "150,100"])
def test_other_values_are_refused_before_the_upload_is_read(server, value):
    before = server.out_files()
    r = server.upload("/api/compress", [("bad.pdf", b"hello, not a pdf")], {"images": value})
    assert r.status == 400
    assert r.json()["error"] == 'unknown image setting "%s": use keep, 150, 100 or 72' % value
    assert server.out_files() == before


@pytest.mark.parametrize("decode", [None, b"1 0 1 0 1 0 1 0"])
def test_cmyk_jpeg_keeps_its_colours(server, decode):
    # 100 x 100 pixels (YCCK, with an Adobe marker) drawn at half an inch: 200 ppi
    img = jpeg_image(read(fixture_file("images", "pil_sample_cmyk.jpg")), (36, 36), decode=decode)
    src = fixture_path(server, "cmyk.pdf", image_pdf([[img, img | {"size": (144, 144)}]]))
    r = server.upload("/api/compress", [("cmyk.pdf", src)], {"images": "150"})
    assert r.status == 200, r.body
    out = r.json()["files"][0]
    # Drawn twice; the larger use (2 inches, 50 ppi) decides: no resampling.
    assert [int(a["width"]) for a in images_of(out)] == [100, 100]
    small = image_pdf([[img]])
    src = fixture_path(server, "cmyk-small.pdf", small)
    out = server.upload("/api/compress", [("cmyk-small.pdf", src)], {"images": "150"}).json()["files"][0]
    after = images_of(out)
    assert (int(after[0]["width"]), after[0]["color"], after[0]["enc"]) == (75, "cmyk", "jpeg")
    a, b = render(src, 150), render(out, 150)
    assert psnr(a, b) > 24
    # The picture area: 20..56 pt from the left, 60..96 pt from the bottom of a 136 pt page.
    box = (45, 85, 113, 155)
    for x, y in zip(region_mean(a, *box), region_mean(b, *box)):
        assert abs(x - y) < 6


def test_soft_mask_is_resampled_with_its_image(server):
    w = h = 400
    # Opaque inside a circle, clear outside: the page shows white there.
    mask = bytes(255 if (x - w / 2) ** 2 + (y - h / 2) ** 2 < (w / 3) ** 2 else 0 for y in range(h) for x in range(w))
    img = raw_image(noisy_rgb(w, h), w, h, size=(96, 96),
                    smask=raw_image(mask, w, h, cs=b"/DeviceGray", size=(96, 96)))
    src = fixture_path(server, "masked.pdf", image_pdf([[img]]))
    r = server.upload("/api/compress", [("masked.pdf", src)], {"images": "150"})
    assert r.status == 200, r.body
    out = r.json()["files"][0]
    rows = images_of(out)
    assert [(r["type"], int(r["width"])) for r in rows] == [("image", 200), ("smask", 200)]
    assert rows[1]["enc"] == "image"  # lossless
    a, b = render(src, 150), render(out, 150)
    assert psnr(a, b) > 28
    # Page 316 x 196 pt; the image at 20..116 pt, 60..156 pt from the bottom.
    # A corner of the image lies outside the circle: white before and after.
    corner = tuple(int(v * 150 / 72) for v in (22, 196 - 154, 30, 196 - 146))
    assert region_mean(b, *corner) == region_mean(a, *corner) == (255, 255, 255)
    centre = tuple(int(v * 150 / 72) for v in (60, 196 - 112, 76, 196 - 104))
    for x, y in zip(region_mean(a, *centre), region_mean(b, *centre)):
        assert abs(x - y) < 4


def test_bilevel_masks_and_small_images_stay(server):
    w, h = 1600, 2000
    rnd = random.Random(2)
    scan = bytes(rnd.choice((0, 255, 0xF0, 0x0F)) for _ in range((w // 8) * h))
    bilevel = raw_image(scan, w, h, cs=b"/DeviceGray", bpc=1, size=(144, 180))  # 800 ppi
    stencil = raw_image(scan, w, h, cs=None, bpc=1, size=(144, 180)) | {"extra": b"/ImageMask true"}
    # A JPEG already at 100 ppi, stored at a quality a new encoding would not beat by a tenth.
    jpeg = jpeg_image(read(fixture_file("images", "pil_sample_cmyk.jpg")), (72, 72))
    # Blocks of four colours at 144 ppi: halved, still four colours, kept lossless.
    palette = [(200, 30, 30), (30, 30, 200), (255, 255, 255), (0, 0, 0)]
    blocks = [[rnd.choice(palette) for _ in range(32)] for _ in range(8)]
    flat = raw_image(bytes(c for y in range(64) for x in range(256) for c in blocks[y // 8][x // 8]), 256, 64,
                     size=(128, 32))
    data = image_pdf([[bilevel, stencil], [jpeg, flat]])
    src = fixture_path(server, "scan.pdf", data)
    r = server.upload("/api/compress", [("scan.pdf", src)], {"images": "72"})
    assert r.status == 200, r.body
    out = r.json()["files"][0]
    keys = ("page", "width", "height", "bpc", "enc", "type")
    before = [tuple(x[k] for k in keys) for x in images_of(src)]
    after = [tuple(x[k] for k in keys) for x in images_of(out)]
    # The JPEG and the 8-bit image (both above 72 ppi) are resampled; the 1-bit ones stay.
    assert after[:2] == before[:2]
    assert [(int(x[1]), x[4]) for x in after[2:]] == [(72, "jpeg"), (128, "image")]
    assert os.path.getsize(out) <= len(data)


def test_never_larger(server):
    # Noise is photographic to the chooser but a JPEG of it at 150 ppi is
    # still smaller; grey noise of one byte per pixel drawn at its own
    # resolution is not touched, and the file is at most what it was.
    w = h = 150
    noise = raw_image(os.urandom(w * h), w, h, cs=b"/DeviceGray", size=(72, 72))
    data = image_pdf([[noise]])
    r = server.upload("/api/compress", [("tight.pdf", data)], {"images": "150"})
    assert r.status == 200, r.body
    j = r.json()
    saved = read(j["files"][0])
    assert len(saved) <= len(data)
    assert "ppi" not in j["note"]
    if len(saved) == len(data):
        assert saved == data and j["note"].endswith(" (already well optimized)")
    assert images_of(j["files"][0])[0]["width"] == str(w)


def test_sixteen_bit_goes_to_eight(server):
    w = h = 64
    samples = b"".join(bytes((x * 1000 >> 8, x * 1000 & 255, y * 1000 >> 8, y * 1000 & 255, 0x12, 0x34))
                       for y in range(h) for x in range(w))
    img = raw_image(samples, w, h, bpc=16, size=(w * 72 / 100, h * 72 / 100))
    src = fixture_path(server, "deep.pdf", image_pdf([[img]]))
    r = server.upload("/api/compress", [("deep.pdf", src)], {"images": "150"})
    out = r.json()["files"][0]
    row = images_of(out)[0]
    assert (row["width"], row["bpc"], row["enc"]) == ("64", "8", "image")
    assert psnr(render(src, 100), render(out, 100)) > 40


def grey_rgb(w, h, jitter, seed=3):
    """A grey scan stored as RGB: each pixel's samples at most `jitter` apart."""
    rnd = random.Random(seed)
    out = bytearray()
    for y in range(h):
        for x in range(w):
            v = max(0, min(240, 30 + (x * 7 + y * 3) % 200 + rnd.randrange(-20, 21)))
            out += bytes((v, v + rnd.randrange(0, jitter + 1), v))  # v + jitter < 256
    return bytes(out)


@pytest.mark.parametrize("jitter, color", [(0, "gray"), (3, "gray"), (12, "rgb")])
def test_grey_pictures_stored_as_rgb_become_grey(server, jitter, color):
    w, h = 600, 400
    img = raw_image(grey_rgb(w, h, jitter), w, h, size=(144, 96))  # 300 ppi
    src = fixture_path(server, "greyscan.pdf", image_pdf([[img]]))
    r = server.upload("/api/compress", [("greyscan.pdf", src)], {"images": "150"})
    assert r.status == 200, r.body
    out = r.json()["files"][0]
    row = images_of(out)[0]
    assert (int(row["width"]), row["color"], row["enc"]) == (300, color, "jpeg")
    assert psnr(render(src, 75), render(out, 75)) > 30


def test_fonts_lose_only_the_glyphs_no_page_shows(server):
    # A book whose 774 KB TrueType font is embedded whole: with images
    # resampled the font is cut down, and the pages look exactly the same.
    src = fixture_file("pdf", "walden-excerpt.pdf")
    sizes = {}
    for value in ("keep", "150"):
        r = server.upload("/api/compress", [("walden.pdf", src)], {"images": value})
        assert r.status == 200, r.body
        sizes[value] = out = r.json()["files"][0]
    assert os.path.getsize(sizes["150"]) * 2 < os.path.getsize(sizes["keep"])
    assert text_of(sizes["150"]) == text_of(src)
    for page in (1, 5, 12):
        assert render(sizes["150"], 45, page) == render(src, 45, page)
