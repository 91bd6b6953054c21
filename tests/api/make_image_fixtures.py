#!/usr/bin/env python3
"""Writes the small images of tests/fixtures/image-kinds: each kind of picture
Images to PDF reads, cut and damaged files among them. Run it with Debian's
python3 (Pillow), heif-enc (libheif-examples), and tiffcp and tiffset
(libtiff-tools) installed; the files are kept in the repository, so the tests
never need these tools to make them again:
    /usr/bin/python3 tests/api/make_image_fixtures.py
"""
import io
import os
import random
import struct
import subprocess
import tempfile

from PIL import Image, ImageCms, ImageDraw

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "image-kinds")


def photo(w, h, seed=1):
    """Smooth colour gradients with a little noise: a stand-in for a photo."""
    rnd = random.Random(seed)
    img = Image.new("RGB", (w, h))
    px = img.load()
    for y in range(h):
        for x in range(w):
            n = rnd.randint(-6, 6)
            px[x, y] = (max(0, min(255, 40 + 200 * x // w + n)), max(0, min(255, 60 + 150 * y // h + n)),
                        max(0, min(255, 200 - 120 * (x + y) // (w + h) + n)))
    return img


def quadrants(w, h):
    """Red, green, blue and white quarters (top left, top right, bottom left, bottom right)."""
    img = Image.new("RGB", (w, h))
    d = ImageDraw.Draw(img)
    d.rectangle([0, 0, w // 2 - 1, h // 2 - 1], fill=(220, 30, 30))
    d.rectangle([w // 2, 0, w - 1, h // 2 - 1], fill=(30, 200, 40))
    d.rectangle([0, h // 2, w // 2 - 1, h - 1], fill=(30, 40, 220))
    d.rectangle([w // 2, h // 2, w - 1, h - 1], fill=(250, 250, 250))
    return img


def text_page(w, h, seed=2):
    """A bilevel page of black 'words' in lines on white, as a scan or fax of text."""
    rnd = random.Random(seed)
    img = Image.new("1", (w, h), 1)
    d = ImageDraw.Draw(img)
    line_h = max(8, h // 40)
    for top in range(h // 12, h - h // 12, line_h * 2):
        x = w // 12
        while x < w - w // 12:
            word = rnd.randint(line_h, line_h * 5)
            d.rectangle([x, top, min(x + word, w - w // 12), top + line_h - 2], fill=0)
            x += word + line_h // 2 + 2
    return img


def save(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def encoded(img, fmt, **kw):
    buf = io.BytesIO()
    img.save(buf, fmt, **kw)
    return buf.getvalue()


def cut(data, fraction):
    return data[:int(len(data) * fraction)]


def tiff_by_tool(name, pages, args, dpi, min_is_white=False):
    """A multi-page TIFF made by Pillow, then rewritten by tiffcp with `args`.
    min_is_white: bilevel pages stored as fax machines store them (1 is black)."""
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "src.tif")
        if min_is_white:
            pages = [p.point(lambda v: 255 - v) for p in pages]
        pages[0].save(src, "TIFF", save_all=True, append_images=pages[1:], dpi=dpi)
        if min_is_white:
            for i in range(len(pages)):
                subprocess.run(["tiffset", "-d", str(i), "-s", "262", "0", src], check=True)
        subprocess.run(["tiffcp", *args, src, os.path.join(OUT, name)], check=True)


def grey_tiff(pages):
    """A TIFF of uncompressed 8-bit grey pages written by hand: every directory
    first, then the pixel data, so that cutting the file cuts only pixels.
    pages: (width, height, pixel bytes or None for a header that claims pixels it lacks)."""
    entries_per_ifd = 10
    ifd_size = 2 + 12 * entries_per_ifd + 4
    data_at = 8 + ifd_size * len(pages)
    ifds, blobs = b"", b""
    for i, (w, h, pixels) in enumerate(pages):
        nbytes = w * h
        offset = data_at + len(blobs)
        nxt = 8 + ifd_size * (i + 1) if i + 1 < len(pages) else 0
        tags = [(256, 4, w), (257, 4, h), (258, 3, 8), (259, 3, 1), (262, 3, 1), (273, 4, offset),
                (277, 3, 1), (278, 4, h), (279, 4, nbytes), (284, 3, 1)]
        ifd = struct.pack("<H", len(tags))
        for tag, kind, value in tags:
            ifd += struct.pack("<HHI", tag, kind, 1) + (struct.pack("<HH", value, 0) if kind == 3 else struct.pack("<I", value))
        ifds += ifd + struct.pack("<I", nxt)
        if pixels is not None:
            blobs += pixels
    return b"II*\0" + struct.pack("<I", 8) + ifds + blobs


def heif_enc(name, src_img, extra=(), src_format="PNG", src_kw=None):
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "src." + src_format.lower())
        src_img.save(src, src_format, **(src_kw or {}))
        subprocess.run(["heif-enc", "-q", "90", *extra, "-o", os.path.join(OUT, name), src], check=True,
                       capture_output=True)


def boxes(data):
    """Top-level ISO media boxes: (type, offset, size)."""
    out, at = [], 0
    while at + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        out.append((kind, at, size))
        at += size
    return out


def main():
    os.makedirs(OUT, exist_ok=True)

    # Cut files: the decoders must not fill the missing part with grey or blue.
    base = photo(160, 120)
    save("cut.jpg", cut(encoded(base, "JPEG", quality=90), 0.55))
    save("cut-progressive.jpg", cut(encoded(base, "JPEG", quality=90, progressive=True), 0.7))
    save("cut.png", cut(encoded(base, "PNG"), 0.6))
    save("cut-lossy.webp", cut(encoded(base, "WEBP", quality=80), 0.6))
    save("cut-lossless.webp", cut(encoded(base, "WEBP", lossless=True), 0.6))

    # Whole WebPs: lossy becomes a JPEG, lossless stays lossless.
    save("lossy.webp", encoded(photo(96, 64, 3), "WEBP", quality=85))
    save("lossless.webp", encoded(quadrants(96, 64), "WEBP", lossless=True))

    # PNGs: a plain grey one, an RGB one whose pixels are all grey, an RGB one
    # of 16 colours, and a bilevel A4 page at 300 dpi.
    grad = Image.new("L", (96, 64))
    grad.putdata([(x * 255 // 95 + y) % 256 for y in range(64) for x in range(96)])
    save("grey.png", encoded(grad, "PNG"))
    save("grey-rgb.png", encoded(grad.convert("RGB"), "PNG"))
    sixteen = Image.new("RGB", (96, 64))
    colours = [(r * 85, g * 85, (r * 4 + g) * 16) for r in range(4) for g in range(4)]
    sixteen.putdata([colours[(x // 12 + y // 16 * 8) % 16] for y in range(64) for x in range(96)])
    save("sixteen.png", encoded(sixteen, "PNG"))
    save("a4-300dpi.png", encoded(text_page(2480, 3508), "PNG", dpi=(300, 300)))

    # TIFFs: three pages of three kinds; a Group 4 page in one strip (its
    # bytes go into the PDF as they are) and one in many strips; two fax pages
    # at 204×98 dpi in Group 3 two-dimensional coding.
    tiff_by_tool("three-pages.tif", [photo(80, 60, 4), grad.resize((80, 120)), text_page(200, 100).convert("L")],
                 ["-c", "lzw"], (100, 100))
    tiff_by_tool("g4-letter.tif", [text_page(850, 1100, 5)], ["-c", "g4", "-r", "1100"], (100, 100))
    tiff_by_tool("g4-strips.tif", [text_page(300, 200, 6)], ["-c", "g4", "-r", "16"], (100, 100))
    tiff_by_tool("fax-204x98.tif", [text_page(1728, 1143, 7), text_page(1728, 1143, 8)],
                 ["-c", "g3:2d:fill", "-r", "1143"], (204, 98), min_is_white=True)
    tiff_by_tool("fax-lsb.tif", [text_page(400, 300, 9)], ["-c", "g3", "-f", "lsb2msb", "-r", "300"], (200, 200))

    # Refused TIFFs: page 2 past the pixel limit (its header alone), and page
    # 2 whose pixel data the file has lost.
    save("huge-page2.tif", grey_tiff([(16, 16, bytes(256)), (20001, 10000, None)]))
    save("cut-page2.tif", cut(grey_tiff([(16, 16, bytes(range(256))), (64, 64, bytes(4096))]), 0.5))

    # HEIC and AVIF, from JPEGs stored on their side with EXIF orientation 6.
    # heif-enc 1.15 turns the orientation into the file's rotation box only
    # when the EXIF block ends with its one directory (its reader is strict
    # about that): so one HEIC is rotated by its box, as phones write them
    # (their EXIF still says 6), and one carries the EXIF orientation alone.
    srgb = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
    bare_exif = b"Exif\0\0II*\0" + struct.pack("<IHHHIHH", 8, 1, 0x0112, 3, 1, 6, 0)
    heif_enc("orient6.heic", quadrants(96, 64), src_format="JPEG",
             src_kw=dict(quality=95, exif=bare_exif, icc_profile=srgb))
    exif = Image.Exif()
    exif[0x0112] = 6
    heif_enc("orient6-exif-only.heic", quadrants(96, 64), src_format="JPEG",
             src_kw=dict(quality=95, exif=exif.tobytes()))
    heif_enc("photo.avif", photo(96, 64, 10), ["-A"])
    # A HEIC whose primary item is one the file does not have.
    heic = bytearray(open(os.path.join(OUT, "orient6.heic"), "rb").read())
    at = heic.find(b"pitm")
    heic[at + 8:at + 10] = struct.pack(">H", 0x7777)
    save("no-primary.heic", bytes(heic))
    # AVIF sequences: one that carries a still picture (the same file under the
    # sequence brand: the type box keeps its size, as the data's offsets are
    # counted from the file's start) and one that is only a movie (no meta box).
    avif = open(os.path.join(OUT, "photo.avif"), "rb").read()
    kind, at, size = boxes(avif)[0]
    assert kind == b"ftyp" and avif[8:12] == b"avif"
    seq_ftyp = avif[:8] + b"avis" + avif[12:size]
    save("sequence-with-still.avif", seq_ftyp + avif[size:])
    moov = struct.pack(">I4s", 16, b"moov") + struct.pack(">I4s", 8, b"free")
    save("sequence-only.avif", seq_ftyp + moov)


if __name__ == "__main__":
    main()
