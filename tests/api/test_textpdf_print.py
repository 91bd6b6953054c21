"""Text to PDF with the real browser: what prints is the text that went in, on
A4, with real glyphs for Latin, Hebrew, Arabic, Chinese and Japanese."""
import os
import re
import shutil
import subprocess
import tempfile
import unicodedata

import pytest

from conftest import Server, fixture_file

LATIN_HEBREW = ("Plain UTF-8 without a mark: naïve café, Œuvre, 1 < 2 & 3 > 2, \"quoted\" 'single'\n"
                "\tTabbed line\n"
                "כל בני האדם נולדו בני חורין ושווים בערכם ובזכויותיהם\n"
                "The last line has no line feed").encode()
BIDI = re.compile("[\u200e\u200f\u202a-\u202e\u2066-\u2069]")


def squash(text):
    return "".join(BIDI.sub("", unicodedata.normalize("NFKC", text)).split())


def pdftotext(path):
    return subprocess.run(["pdftotext", "-enc", "UTF-8", path, "-"], check=True, capture_output=True).stdout.decode()


def pdfinfo(path):
    return subprocess.run(["pdfinfo", path], check=True, capture_output=True).stdout.decode()


def fonts(path):
    out = subprocess.run(["pdffonts", path], check=True, capture_output=True).stdout.decode()
    return [line.split()[0] for line in out.splitlines()[2:]]


def rtl(line):
    for c in line:
        kind = unicodedata.bidirectional(c)
        if kind in ("R", "AL"):
            return True
        if kind == "L":
            return False
    return False


def missing_lines(expected, got):
    """Lines of the input that the PDF's text does not give back. An RTL line
    comes back in visual pieces when it wraps, its number runs and lam-alef
    ligatures and Arabic marks reordered: there each plain RTL word must be
    found."""
    got = squash(got)
    missing = []
    for line in expected.splitlines():
        if rtl(line):
            words = [w.strip(".,:;") for w in line.split()]
            words = [w for w in words if rtl(w) and not re.search("ل[اأإآ]", w)
                     and not any(unicodedata.combining(c) for c in w)]
            if any(squash(w) not in got for w in words):
                missing.append(line)
        elif squash(line) not in got:
            missing.append(line)
    return missing


@pytest.fixture(scope="module")
def srv():
    # A temporary folder whose path needs percent-encoding in the file URL
    # (short: the browser's socket path under it must fit 107 bytes).
    tmp = tempfile.mkdtemp(prefix="pv é#1% ")
    s = Server(os.environ["PAGEVANE_TESTSERVER"], env={"TMPDIR": tmp})
    s.tmp = tmp
    yield s
    s.stop()
    shutil.rmtree(tmp, ignore_errors=True)


def test_scripts_and_encodings_print_as_they_read(srv):
    with open(fixture_file("text", "utf16le_bom.txt"), "rb") as f:
        utf16 = f.read()
    utf16be = b"\xfe\xff" + utf16[2:].decode("utf-16-le").encode("utf-16-be")
    files = [
        ("latin hebrew.txt", LATIN_HEBREW, LATIN_HEBREW.decode()),
        ("utf16le.txt", utf16, utf16.decode("utf-16")),
        ("utf16be.txt", utf16be, utf16.decode("utf-16")),
        ("invoice.txt", fixture_file("text", "cp1252_invoice.txt"), None),
        ("arabic.txt", fixture_file("text", "rtl_arabic.txt"), None),
        ("cjk.log", fixture_file("text", "cjk_zh_ja_ko.txt"), None),
    ]
    r = srv.upload("/api/text-to-pdf", [(n, d) for n, d, _ in files])
    assert r.status == 200, r.body
    res = r.json()
    assert res["note"] == ("6 text file(s) converted · 1 file(s) weren't UTF-8 and were read as "
                           "Western (Windows-1252). Save as UTF-8 if characters look wrong")
    stems = ["latin hebrew", "utf16le", "utf16be", "invoice", "arabic", "cjk"]
    assert res["files"] == [os.path.join(srv.out_dir, s + ".pdf") for s in stems]
    assert srv.work_folders() == []
    assert not [n for n in os.listdir(srv.tmp) if n.startswith("org.chromium")]

    expected = {
        "latin hebrew": LATIN_HEBREW.decode(),
        "utf16le": utf16.decode("utf-16"),
        "utf16be": utf16.decode("utf-16"),
        "invoice": open(fixture_file("text", "cp1252_invoice.txt"), "rb").read().decode("cp1252"),
        "arabic": open(fixture_file("text", "rtl_arabic.txt"), encoding="utf-8").read(),
        "cjk": open(fixture_file("text", "cjk_zh_ja_ko.txt"), encoding="utf-8").read(),
    }
    for stem, path in zip(stems, res["files"]):
        info = pdfinfo(path)
        assert re.search(r"Page size:\s+594.96 x 841.92 pts \(A4\)", info), stem
        assert re.search(r"Title:\s+" + re.escape(stem) + "\n", info), stem
        # No emoji font is installed, and emoji are beyond the scripts promised.
        text = "\n".join(l for l in expected[stem].splitlines() if not l.startswith("Emoji"))
        assert missing_lines(text, pdftotext(path)) == [], stem

    # Scripts beyond Latin were printed with fonts of their own, embedded.
    for stem in ("latin hebrew", "arabic", "cjk"):
        names = fonts(os.path.join(srv.out_dir, stem + ".pdf"))
        assert len(names) >= 2, (stem, names)
    assert "[none]" in fonts(os.path.join(srv.out_dir, "cjk.pdf"))  # CJK outlines embed as Type 3


def test_same_stem_and_font_choice(srv):
    text = b"def f(x):\n\treturn x  # mono\n"
    r = srv.upload("/api/text-to-pdf", [("a.txt", text), ("a.md", text)], {"font": "Mono", "fontSize": "12.5"})
    assert r.status == 200, r.body
    a, a2 = os.path.join(srv.out_dir, "a.pdf"), os.path.join(srv.out_dir, "a (2).pdf")
    assert r.json()["files"] == [a, a2]
    for p in (a, a2):
        assert re.search(r"Title:\s+a\n", pdfinfo(p))
        assert all("Mono" in n for n in fonts(p)), fonts(p)
        assert squash(pdftotext(p)) == squash(text.decode())
