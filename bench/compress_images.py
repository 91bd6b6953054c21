#!/usr/bin/python3
"""Compress with image downsampling, side by side with Ghostscript's pdfwrite.

Usage: bench/compress_images.py [path/to/pagevane] [extra PDF ...]

Needs Ghostscript for the comparison only (Debian: apt-get install
ghostscript); it is never a part of the program. Inputs are made from the
repository's fixtures: scan-like PDFs (pages of documents rendered at 300 dpi
and stored as greyscale and colour JPEG pages, the way a scanner stores them)
and mixed text-and-photo PDFs with bookmarks, links and a filled-in form
field, plus the image-heavy fixture document and any PDFs named on the
command line. With PAGEVANE_CORPUS set (see inputs.py), also the outside
collection's PDFs that carry photos (CenterOfWhy.pdf,
TheGoProgrammingLanguageCh1.pdf, Acroforms2.pdf) and an album of its
full-size photos.

For each input: ours at 150, 100 and 72 ppi, and gs -dPDFSETTINGS=/ebook
(150 dpi) and /screen (72 dpi). Size in bytes; time in seconds, the best of 3 runs
taken in turns; quality as PSNR (dB) of every page rendered at 150 dpi
against the input's own rendering (pdftoppm); and whether every bookmark,
link and form value survived.
"""
import glob
import io
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time

from PIL import Image, ImageChops, ImageStat

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "api"))
from conftest import Server  # noqa: E402
from imagepdf import image_pdf, jpeg_facts, jpeg_image  # noqa: E402
import inputs  # noqa: E402

FIXTURES = os.path.join(HERE, "..", "tests", "fixtures")
BIN = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "release", "pagevane")
EXTRA = sys.argv[2:]


def best(*fns, runs=3):
    times = [float("inf")] * len(fns)
    for _ in range(runs):
        for k, fn in enumerate(fns):
            t = time.perf_counter()
            fn()
            times[k] = min(times[k], time.perf_counter() - t)
    return times


def gs(src, out, setting):
    subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-dCompatibilityLevel=1.7",
                    f"-dPDFSETTINGS=/{setting}", f"-sOutputFile={out}", src], check=True, capture_output=True)


def pages_png(path, folder):
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["pdftoppm", "-r", "150", "-png", path, os.path.join(folder, "p")], check=True, capture_output=True)
    return sorted(glob.glob(os.path.join(folder, "p*.png")))


def psnr(ref_pages, path, scratch):
    """Over all pages together; pages whose size changed count as lost."""
    got = pages_png(path, scratch)
    if len(got) != len(ref_pages):
        return 0.0
    se, n = 0.0, 0
    for a, b in zip(ref_pages, got):
        ia, ib = Image.open(a).convert("RGB"), Image.open(b).convert("RGB")
        if ia.size != ib.size:
            return 0.0
        rms = ImageStat.Stat(ImageChops.difference(ia, ib)).rms
        count = ia.size[0] * ia.size[1] * 3
        se += sum(r * r for r in rms) / 3 * count
        n += count
    shutil.rmtree(scratch)
    return float("inf") if se == 0 else 10 * math.log10(255 * 255 * n / se)


def survivors(path):
    """(bookmarks, links, form values) of a file."""
    j = json.loads(subprocess.run(["qpdf", "--json", "--json-key=outlines", "--json-key=pages", "--json-key=acroform",
                                   path], capture_output=True, text=True).stdout)

    def count(items):
        return sum(1 + count(o["kids"]) for o in items)
    objs = subprocess.run(["qpdf", "--json", "--json-key=qpdf", path], capture_output=True, text=True).stdout
    objects = json.loads(objs)["qpdf"][1]
    links = 0
    for p in j["pages"]:
        page = objects.get("obj:" + p["object"], {}).get("value", {})
        annots = page.get("/Annots", [])
        if isinstance(annots, str):
            annots = objects.get("obj:" + annots, {}).get("value", [])
        for a in annots:
            v = objects.get("obj:" + a, {}).get("value", {}) if isinstance(a, str) else a
            links += v.get("/Subtype") == "/Link"
    values = sorted(str(f.get("value")) for f in j["acroform"]["fields"] if f.get("value") not in (None, ""))
    return count(j["outlines"]), links, values


def scan_pdf(sources, scratch, name, grey):
    """Pages of documents as a scanner stores them: 300 dpi JPEG pages."""
    jpgs = []
    for k, src in enumerate(sources):
        folder = os.path.join(scratch, f"{name}-{k}")
        for png in pages_png_at(src, folder, 300):
            im = Image.open(png).convert("L" if grey else "RGB")
            jpg = png[:-4] + ".jpg"
            im.save(jpg, quality=90)
            jpgs.append(jpg)
    out = os.path.join(scratch, name + ".pdf")
    subprocess.run(["img2pdf", "--imgsize", "300dpi", "-o", out, *jpgs], check=True, capture_output=True)
    return out


def pages_png_at(path, folder, dpi, first=1, last=4):
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["pdftoppm", "-r", str(dpi), "-f", str(first), "-l", str(last), "-png", path,
                    os.path.join(folder, "p")], check=True, capture_output=True)
    return sorted(glob.glob(os.path.join(folder, "p*.png")))


def photo_pdf(scratch, imgs, names, out="album.pdf"):
    photos = [open(os.path.join(imgs, n), "rb").read() for n in names]
    # A photo album: text, then photos drawn 2 to 5 inches wide, each at its own proportions.
    def drawn(k, width):
        w, h, _ = jpeg_facts(photos[k])
        return jpeg_image(photos[k], (width, width * h / w))
    pages = [[drawn(0, 216)], [drawn(1, 360)], [drawn(0, 144), drawn(1, 216)]]
    out = os.path.join(scratch, out)
    with open(out, "wb") as f:
        f.write(image_pdf(pages, outline=True, link=True, field=True))
    return out


def main():
    if not shutil.which("gs"):
        sys.exit("needs Ghostscript for the comparison: apt-get install ghostscript")
    srv = Server(BIN)
    tmp = tempfile.mkdtemp(prefix="pvbench-img-")
    try:
        docs = [os.path.join(FIXTURES, "pdf", n) for n in ("tracemonkey.pdf", "walden-excerpt.pdf")]
        inputs_list = [
            ("scan, grey, 8 pp", scan_pdf(docs, tmp, "scan-grey", True)),
            ("scan, colour, 4 pp", scan_pdf(docs[:1], tmp, "scan-colour", False)),
            ("photo album, 3 pp", photo_pdf(tmp, os.path.join(FIXTURES, "images"),
                                            ("Landscape_6.jpg", "HMD_Nokia_8.3_5G-crop.jpg"))),
            ("centerofwhy excerpt", os.path.join(FIXTURES, "pdf", "centerofwhy-excerpt.pdf")),
        ]
        if inputs.OUTSIDE:
            inputs_pdf = inputs.folder("pdf")
            inputs_list += [(n, os.path.join(inputs_pdf, n)) for n in
                            ("CenterOfWhy.pdf", "TheGoProgrammingLanguageCh1.pdf", "Acroforms2.pdf")]
            inputs_list.append(("album of full-size photos, 3 pp",
                                photo_pdf(tmp, inputs.folder("images"), ("Landscape_0.jpg", "HMD_Nokia_8.3_5G.jpg"),
                                          "album-full.pdf")))
        inputs_list += [(os.path.basename(p), p) for p in EXTRA]
        print("| input | tool | size | time s | PSNR dB | bookmarks | links | form values |")
        print("|---|---|---|---|---|---|---|---|")
        for label, src in inputs_list:
            data = open(src, "rb").read()
            ref = pages_png(src, os.path.join(tmp, "ref"))
            want = survivors(src)
            runs, outs = [], {}
            for ppi in ("150", "100", "72"):
                def ours(ppi=ppi):
                    r = srv.upload("/api/compress", [(os.path.basename(src), data)], {"images": ppi})
                    assert r.status == 200, r.body
                    outs[f"ours {ppi} ppi"] = r.json()["files"][0]
                runs.append((f"ours {ppi} ppi", ours))
            for setting in ("ebook", "screen"):
                path = os.path.join(tmp, f"gs-{setting}.pdf")
                outs[f"gs /{setting}"] = path
                runs.append((f"gs /{setting}", lambda setting=setting, path=path: gs(src, path, setting)))
            times = best(*[fn for _, fn in runs])
            for (tool, _), t in zip(runs, times):
                path = outs[tool]
                got = survivors(path)
                keep = ["yes" if g == w else f"{g if not isinstance(g, list) else len(g)} of "
                        f"{w if not isinstance(w, list) else len(w)}" for g, w in zip(got, want)]
                print(f"| {label} ({len(data) / 1e6:.2f} MB) | {tool} | {os.path.getsize(path) / 1e6:.3f} MB "
                      f"({100 * os.path.getsize(path) / len(data):.0f}%) | {t:.2f} | "
                      f"{psnr(ref, path, os.path.join(tmp, 'cmp')):.1f} | {' | '.join(keep)} |", flush=True)
            shutil.rmtree(os.path.join(tmp, "ref"))
    finally:
        srv.stop()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
