#!/usr/bin/env python3
"""Sizes of Images to PDF against the sources, beside img2pdf, for the kinds
of picture people feed it: screenshots, scans, photos and palette images, in
the formats they come in (PNG, TIFF, WebP, GIF, JPEG, HEIC, AVIF).

The inputs are made in a scratch folder from the repository's own files (or
from PAGEVANE_CORPUS, see inputs.py): pages of its PDFs rendered as a screen
shows them (screenshots) and as a scanner sees them at 300 dpi (grey, and
bilevel as fax-coded TIFF), its photos as they are and saved losslessly, and
palette reductions of both. Each input goes through the real server as a
request of its own; img2pdf (Debian 12, its library call) converts the same
file where it accepts it. Prints, per input, the bytes of the source, of our
PDF and of img2pdf's, and the ratios; the goal is ours <= 1.5 x the source
for every lossless input. Run with Debian's python3 (Pillow, img2pdf) after a
build, with heif-enc installed (scripts/install-deps):
    /usr/bin/python3 bench/images_to_pdf_kinds.py [build/release]
"""
import contextlib
import glob
import io
import os
import shutil
import subprocess
import sys
import tempfile
import time

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "api"))
from conftest import Server, multipart  # noqa: E402

import img2pdf  # noqa: E402  (Debian package img2pdf)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import inputs  # noqa: E402

GOAL = 1.5


def render(pdf, page, dpi, out, grey=False):
    args = ["pdftoppm", "-r", str(dpi), "-f", str(page), "-l", str(page), "-singlefile", "-png"]
    if grey:
        args.append("-gray")
    subprocess.run(args + [pdf, out[:-4]], check=True, capture_output=True)
    return out


def make_inputs(work):
    """(kind, path, lossless) for every input, made into `work`."""
    made = []

    def add(kind, path, lossless):
        made.append((kind, path, lossless))

    # Pages with text, pictures and form fields; any three PDFs of an outside collection.
    folder = inputs.folder("pdf")
    pdfs = [os.path.join(folder, n) for n in ("tracemonkey.pdf", "centerofwhy-excerpt.pdf", "Acroforms2.pdf")]
    if not all(os.path.exists(p) for p in pdfs):
        pdfs = sorted(glob.glob(os.path.join(folder, "*.pdf")))[:3]
    for i, pdf in enumerate(pdfs):
        # Screenshots: a page as a screen shows it, 96 dpi, in colour.
        shot = render(pdf, 1, 96, os.path.join(work, f"screen{i}.png"))
        add("screenshot", shot, True)
        img = Image.open(shot).convert("RGB")
        img.save(os.path.join(work, f"screen{i}.webp"), "WEBP", lossless=True, method=6)
        add("screenshot", os.path.join(work, f"screen{i}.webp"), True)
        # Palette images: the screenshot reduced to 16 and 256 colours.
        for n in (16, 256):
            q = img.quantize(colors=n)
            q.save(os.path.join(work, f"palette{i}-{n}.png"), optimize=True)
            add("palette", os.path.join(work, f"palette{i}-{n}.png"), True)
        img.quantize(colors=256).save(os.path.join(work, f"palette{i}.gif"))
        add("palette", os.path.join(work, f"palette{i}.gif"), True)
        # Scans: the page at 300 dpi in grey, and bilevel as a scanner's fax-coded TIFF.
        grey = render(pdf, 1, 300, os.path.join(work, f"scan{i}.png"), grey=True)
        add("scan", grey, True)
        bw = Image.open(grey).convert("1")
        with contextlib.redirect_stdout(io.StringIO()):  # Pillow's TIFF writer talks
            bw.save(os.path.join(work, f"scan{i}-g4.tif"), "TIFF", compression="group4", dpi=(300, 300))
            Image.open(grey).save(os.path.join(work, f"scan{i}-lzw.tif"), "TIFF", compression="tiff_lzw",
                                  dpi=(300, 300))
        add("scan", os.path.join(work, f"scan{i}-g4.tif"), True)
        add("scan", os.path.join(work, f"scan{i}-lzw.tif"), True)

    photos = sorted(glob.glob(os.path.join(inputs.folder("images"), "*.jpg")))
    for i, jpg in enumerate(photos):
        im = Image.open(jpg)
        if im.mode != "RGB":
            continue
        add("photo", jpg, False)
        png = os.path.join(work, f"photo{i}.png")
        im.save(png, optimize=True)
        add("photo", png, True)
        im.save(os.path.join(work, f"photo{i}-lossless.webp"), "WEBP", lossless=True)
        add("photo", os.path.join(work, f"photo{i}-lossless.webp"), True)
        im.save(os.path.join(work, f"photo{i}.webp"), "WEBP", quality=85)
        add("photo", os.path.join(work, f"photo{i}.webp"), False)
        for ext, extra in (("heic", []), ("avif", ["-A"])):
            out = os.path.join(work, f"photo{i}.{ext}")
            subprocess.run(["heif-enc", "-q", "80", *extra, "-o", out, png], check=True, capture_output=True)
            add("photo", out, False)
        im.quantize(colors=256).save(os.path.join(work, f"photo{i}-palette.png"))
        add("palette", os.path.join(work, f"photo{i}-palette.png"), True)
    return made


def ours(srv, path):
    """Bytes of our PDF, and the request's time in seconds."""
    body, ctype = multipart([(os.path.basename(path), path)])
    t = time.monotonic()
    r = srv.post("/api/images-to-pdf", body=body, headers={"Content-Type": ctype})
    took = time.monotonic() - t
    assert r.status == 200, (path, r.body)
    out = r.json()["files"][0]
    size = os.path.getsize(out)
    os.unlink(out)
    return size, took


def peer(path):
    """Bytes of img2pdf's PDF, or None where it refuses the file."""
    try:
        pdf = img2pdf.convert(path, rotation=img2pdf.Rotation.ifvalid)
    except Exception:  # noqa: BLE001  (img2pdf refuses what it can't read)
        return None
    return len(pdf)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    work = tempfile.mkdtemp(prefix="pvbench-")
    srv = Server(os.path.join(build, "tests", "pagevane_testserver"))
    worst = 0
    try:
        rows = []
        for kind, path, lossless in make_inputs(work):
            src = os.path.getsize(path)
            us, took = ours(srv, path)
            rows.append((kind, os.path.basename(path), lossless, src, us, peer(path), took))
        print(f"{'kind':<11}{'input':<24}{'source':>10}{'pagevane':>10}{'img2pdf':>10}  {'ours/src':>8}"
              f"  {'ours/img2pdf':>12}  {'time':>7}")
        worst_webp = 0
        for kind, name, lossless, src, us, them, took in rows:
            ratio = us / src
            # Lossless WebP codes pictures far tighter than any lossless
            # filter a PDF has (Flate, as PNG uses): counted apart.
            if lossless and name.endswith(".webp"):
                worst_webp = max(worst_webp, ratio)
            elif lossless:
                worst = max(worst, ratio)
            versus = f"{us / them:12.3f}" if them else f"{'refused':>12}"
            print(f"{kind:<11}{name:<24}{src:>10}{us:>10}{them or '-':>10}  {ratio:8.3f}  {versus}  {took:6.2f}s"
                  f"{'' if lossless else '  (lossy source)'}")
        total = sum(r[4] for r in rows if r[5])
        peer_total = sum(r[5] for r in rows if r[5])
        print(f"largest ours/source over lossless inputs but WebP: {worst:.3f}   goal <= {GOAL}")
        print(f"largest ours/source over lossless WebP: {worst_webp:.3f}")
        print(f"all inputs img2pdf accepts: pagevane {total} bytes, img2pdf {peer_total} bytes, "
              f"ratio {total / peer_total:.3f}")
    finally:
        srv.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
