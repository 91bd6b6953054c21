#!/usr/bin/python3
"""Make Searchable side by side with ocrmypdf, on the same scans.

Usage: bench/ocr_bench.py [path/to/pagevane] [--pages N]

Needs ocrmypdf for the comparison only (Debian: apt-get install ocrmypdf);
without it only our figures are printed. Inputs: the scans of
tests/fixtures/ocr and longer ones made here from the same drawing code:
N pages (20 unless --pages says) of grey Flate scans and of colour JPEG
scans, each page a few lines of known words at 300 dpi.

For each input and each tool: word accuracy (the share of the known words,
as a multiset, that pdftotext finds in the result), pages per second (wall
clock; both tools use every core), the output's size and its growth over
the input per page, and the peak memory of the run (largest resident set).
"""
import collections
import io
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "api"))
import make_ocr_fixtures as fx  # noqa: E402
from pdfgen import Doc  # noqa: E402

FIXTURES = os.path.join(HERE, "..", "tests", "fixtures", "ocr")
args = sys.argv[1:]
PAGES = 20
if "--pages" in args:
    i = args.index("--pages")
    PAGES = int(args[i + 1])
    del args[i:i + 2]
BIN = args[0] if args else os.path.join(HERE, "..", "build", "release", "pagevane")

WORDS = ("account balance harbour street invoice delivery quarterly summary revenue morning tomorrow "
         "letter regards coffee receipt visiting appendix number amount total report transmission "
         "please office station garden window market bridge river winter summer evening").split()


def long_scan(path, pages, jpeg, seed):
    """`pages` pages of four lines of known words; their text, in order."""
    rnd = random.Random(seed)
    d = Doc()
    pages_num = d.add(b"")
    kids, known = [], []
    for _ in range(pages):
        lines = [" ".join(rnd.choice(WORDS).capitalize() if k == 0 else rnd.choice(WORDS) for k in range(5))
                 for _ in range(4)]
        img, _ = fx.render(lines, width_in=5.5)
        known += " ".join(lines).split()
        w, h = img.size
        if jpeg:
            buf = io.BytesIO()
            img.convert("RGB").save(buf, "JPEG", quality=75)
            data, cs, filt = buf.getvalue(), b"/DeviceRGB", b"/DCTDecode"
        else:
            data, cs, filt = zlib.compress(img.tobytes()), b"/DeviceGray", b"/FlateDecode"
        im = d.add(b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace %s /BitsPerComponent 8"
                   b" /Filter %s /Length %d >>\nstream\n" % (w, h, cs, filt, len(data)) + data + b"\nendstream")
        wp, hp = fx.fmt(w * 72 / fx.DPI), fx.fmt(h * 72 / fx.DPI)
        c = d.stream(b"q %s 0 0 %s 0 0 cm /Im0 Do Q" % (wp, hp))
        kids.append(d.add(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 %s %s] /Resources << /XObject << /Im0 %d 0 R >> >>"
                          b" /Contents %d 0 R >>" % (pages_num, wp, hp, im, c)))
    d.set(pages_num, b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % k for k in kids), len(kids)))
    root = d.add(b"<< /Type /Catalog /Pages %d 0 R >>" % pages_num)
    with open(path, "wb") as f:
        f.write(d.bytes(root))
    return known


def words_of(path):
    text = subprocess.run(["pdftotext", path, "-"], capture_output=True, check=True).stdout.decode()
    return [w for w in (re.sub(r"[^\w]", "", t) for t in text.split()) if w]


def accuracy(known, path):
    found = collections.Counter(words_of(path))
    want = collections.Counter(re.sub(r"[^\w]", "", w) for w in known)
    return 100.0 * sum(min(n, found[w]) for w, n in want.items()) / max(1, sum(want.values()))


def timed(cmd):
    """Seconds and peak resident memory (MB) of one run: the largest of the
    process and the processes it waited for."""
    t = time.monotonic()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = p.stderr.read()
    _, status, usage = os.wait4(p.pid, 0)
    secs = time.monotonic() - t
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        raise RuntimeError(f"{cmd[0]} failed: {err.decode()[-400:]}")
    return secs, usage.ru_maxrss / 1024


def ours(src, out_dir):
    os.makedirs(out_dir, exist_ok=True)
    secs, mem = timed([BIN, "ocr", src, "-o", out_dir])
    made = [os.path.join(out_dir, n) for n in os.listdir(out_dir)]
    return made[0], secs, mem


def peer(src, out):
    secs, mem = timed(["ocrmypdf", "-q", "-l", "eng", "--jobs", str(os.cpu_count() or 1), src, out])
    return out, secs, mem


def pages_of(path):
    info = subprocess.run(["pdfinfo", path], capture_output=True, check=True).stdout.decode()
    return int(re.search(r"Pages:\s+(\d+)", info).group(1))


def main():
    import json
    with open(os.path.join(FIXTURES, "truth.json")) as f:
        truth = json.load(f)
    tmp = tempfile.mkdtemp(prefix="ocrbench-")
    inputs = []
    for name in ("clean.pdf", "skewed.pdf", "fax.pdf", "sideways.pdf", "scaled.pdf"):
        known = [w["text"] for p in truth[name] for w in p["words"]]
        inputs.append((name, os.path.join(FIXTURES, name), known))
    for jpeg in (False, True):
        name = f"long-{PAGES}p-{'jpeg' if jpeg else 'flate'}.pdf"
        path = os.path.join(tmp, name)
        inputs.append((name, path, long_scan(path, PAGES, jpeg, seed=PAGES + jpeg)))
    have_peer = shutil.which("ocrmypdf") is not None
    if not have_peer:
        print("ocrmypdf is not installed (apt-get install ocrmypdf): our figures only\n")
    head = f"{'input':24} {'tool':9} {'acc %':>6} {'pages/s':>8} {'size':>9} {'+/page':>8} {'MB':>6}"
    print(head)
    print("-" * len(head))
    totals = collections.defaultdict(float)
    for k, (name, src, known) in enumerate(inputs):
        n = pages_of(src)
        size_in = os.path.getsize(src)
        runs = [("ours", ours(src, os.path.join(tmp, f"ours{k}")))]
        if have_peer:
            runs.append(("ocrmypdf", peer(src, os.path.join(tmp, f"peer{k}.pdf"))))
        for tool, (out, secs, mem) in runs:
            acc = accuracy(known, out)
            size = os.path.getsize(out)
            grow = (size - size_in) / n
            print(f"{name:24} {tool:9} {acc:6.1f} {n / secs:8.2f} {size:9d} {grow:8.0f} {mem:6.0f}")
            totals[(tool, "acc")] += acc
            totals[(tool, "secs")] += secs
            totals[(tool, "size")] += size
            totals[(tool, "grow")] += grow
    if have_peer:
        m = len(inputs)
        print()
        print(f"mean accuracy: ours {totals[('ours', 'acc')] / m:.1f} %, ocrmypdf {totals[('ocrmypdf', 'acc')] / m:.1f} %")
        print(f"time ours/ocrmypdf: {totals[('ours', 'secs')] / totals[('ocrmypdf', 'secs')]:.2f}")
        print(f"output size ours/ocrmypdf: {totals[('ours', 'size')] / totals[('ocrmypdf', 'size')]:.2f}")
        print(f"mean growth per page: ours {totals[('ours', 'grow')] / m:.0f} B, "
              f"ocrmypdf {totals[('ocrmypdf', 'grow')] / m:.0f} B")
    shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
