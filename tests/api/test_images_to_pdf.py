"""Images to PDF through the real server: names, notes, page sizes, refusals, nothing saved on failure."""
import os
import re
import struct
import subprocess
import zlib

import pytest

from conftest import fixture_file


def image(name):
    return fixture_file("images", name)


def png(w, h, rgb=(200, 30, 40), ihdr_only=False):
    """An 8-bit RGB PNG of one colour, or (ihdr_only) a header with no pixels at all."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    head = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
    if ihdr_only:
        return head + chunk(b"IEND", b"")
    raw = b"".join(b"\0" + bytes(rgb) * w for _ in range(h))
    return head + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def page_sizes(pdf):
    out = subprocess.run(["pdfinfo", "-f", "1", "-l", "1000", pdf], capture_output=True, text=True, check=True).stdout
    return [(float(w), float(h)) for w, h in re.findall(r"Page\s+\d+ size:\s+([\d.]+) x ([\d.]+) pts", out)]


def check_pdf(pdf):
    r = subprocess.run(["qpdf", "--check", pdf], capture_output=True, text=True)
    assert r.returncode == 0, r.stdout + r.stderr


def test_one_photo_keeps_its_name_and_size(server):
    r = server.upload("/api/images-to-pdf", [("Holiday.jpg", image("HMD_Nokia_8.3_5G-crop.jpg"))])
    assert r.status == 200, r.body
    j = r.json()
    assert list(j) == ["files", "dir", "note"]
    assert j["files"] == [os.path.join(server.out_dir, "Holiday.pdf")]
    assert j["dir"] == server.out_dir
    assert j["note"] == "1 image(s) → 1 PDF"
    check_pdf(j["files"][0])
    # It states no resolution (its JFIF marker gives an aspect ratio only): 96 dpi.
    assert page_sizes(j["files"][0]) == [(1152, 492)]
    assert server.work_folders() == []


def test_pages_follow_upload_order(server):
    files = [("b.png", png(30, 20)), ("a.jpg", image("Landscape_6.jpg")), ("c.gif", image("iss634.gif")),
             ("photo.jpg", png(7, 9))]  # a PNG under a JPEG name is taken as a PNG
    r = server.upload("/api/images-to-pdf", files)
    assert r.status == 200, r.body
    j = r.json()
    assert j["files"] == [os.path.join(server.out_dir, "b + 3 more.pdf")]
    assert j["note"] == '4 image(s) → 1 PDF · only the first frame of "c.gif"'
    check_pdf(j["files"][0])
    # The EXIF-rotated photo stands upright: its page is landscape (72 dpi,
    # as it says); the others state no resolution and are taken at 96 dpi.
    assert page_sizes(j["files"][0]) == [(22.5, 15), (1800, 1200), (183.75, 183.75), (5.25, 6.75)]


@pytest.mark.parametrize("size,want", [
    ("A4", (595, 842)),
    ("Letter", (612, 792)),
    ("a4", (90, 37.5)),
    ("Legal", (90, 37.5)),
    ("fit", (90, 37.5)),
    (None, (90, 37.5)),
])
def test_page_size_choice(server, size, want):
    fields = {"pageSize": size} if size else {}
    r = server.upload("/api/images-to-pdf", [("wide.png", png(120, 50))], fields)
    assert r.status == 200, r.body
    pdf = r.json()["files"][0]
    assert page_sizes(pdf) == [want]
    if size == "A4":
        # 0.92 of the page width, centred: 547.4 × 228.08 pt at (23.8, 306.96).
        out = subprocess.run(["pdfimages", "-list", pdf], capture_output=True, text=True, check=True).stdout
        ppi = float(out.splitlines()[2].split()[12])
        assert abs(ppi - 120 / (547.4 / 72)) < 0.5


UNREADABLE = "isn't a readable image (supported: JPG, PNG, GIF, BMP, TIFF, WEBP, HEIC, AVIF)"


@pytest.mark.parametrize("name,data,message", [
    ("photo.jpg", b"these are words, not pixels\n", '"photo.jpg" ' + UNREADABLE),
    ("huge.png", png(20001, 10000, ihdr_only=True),
     '"huge.png" is 20001×10000 pixels, which is too large. Resize it below 200 megapixels'),
])
def test_refused_images_save_nothing(server, name, data, message):
    before = server.out_files()
    r = server.upload("/api/images-to-pdf", [("first.png", png(4, 4)), (name, data)])
    assert r.status == 400
    assert r.json() == {"error": message}
    assert server.out_files() == before
    assert server.work_folders() == []


def test_first_failing_image_stops_the_request(server):
    before = server.out_files()
    files = [("1.png", png(3, 3)), ("2.gif", image("iss634.gif")), ("Third.bmp", b"BM not really"),
             ("4.txt", b"also not an image"), ("5.png", png(20001, 10000, ihdr_only=True))]
    r = server.upload("/api/images-to-pdf", files)
    assert r.status == 400
    assert r.json() == {"error": '"Third.bmp" ' + UNREADABLE}
    assert server.out_files() == before
    assert server.work_folders() == []


def test_every_fixture_image_in_one_document(server):
    names = sorted(os.listdir(fixture_file("images")))
    r = server.upload("/api/images-to-pdf", [(n, image(n)) for n in names], {"pageSize": "Letter"})
    assert r.status == 200, r.body
    pdf = r.json()["files"][0]
    check_pdf(pdf)
    pages = len(names) + 1  # multipage.tif has two
    assert page_sizes(pdf) == [(612, 792)] * pages
    # Each page shows one picture, with soft masks for the ones with real transparency.
    out = subprocess.run(["pdfimages", "-list", pdf], capture_output=True, text=True, check=True).stdout
    kinds = [line.split()[2] for line in out.splitlines()[2:]]
    assert kinds.count("image") == pages
    assert kinds.count("smask") >= 3
